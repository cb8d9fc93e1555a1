#pragma once
// Per-run pieces shared by a launch's output readers and its watcher: the last 500 output
// lines (quoted by crash reports) and the code of the first failure recognised in the output.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torv::log {

inline constexpr std::size_t kLogTailLines = 500;

class LogTailBuffer {
 public:
  explicit LogTailBuffer(std::size_t capacity = kLogTailLines) : capacity_(capacity) {}
  // Drops the oldest line when full, then appends.
  void push(std::string line);
  // The held lines, oldest first.
  std::vector<std::string> lines() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<std::string> lines_;
};

using LogTail = std::shared_ptr<LogTailBuffer>;

LogTail new_log_tail();
void push_log_tail_line(const LogTail& tail, std::string line);

// Set at most once per run by the output readers; read by the watcher or supervisor.
class FriendlyCode {
 public:
  void set(std::string code);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
};

using FriendlyCodeSlot = std::shared_ptr<FriendlyCode>;

inline FriendlyCodeSlot new_friendly_code_slot() { return std::make_shared<FriendlyCode>(); }

}  // namespace torv::log
