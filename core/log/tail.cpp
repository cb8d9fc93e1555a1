/*
 * Holds a run's latest output lines and its failure code, each object behind its own mutex, so
 * threads can write and read at once. Readers receive copies made under the lock.
 */
#include "core/log/tail.hpp"

namespace torv::log {

void LogTailBuffer::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= capacity_) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogTailBuffer::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::size_t LogTailBuffer::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

LogTail new_log_tail() { return std::make_shared<LogTailBuffer>(kLogTailLines); }

void push_log_tail_line(const LogTail& tail, std::string line) { tail->push(std::move(line)); }

// A later call replaces the earlier code; setting it only once is up to the callers.
void FriendlyCode::set(std::string code) {
  std::lock_guard lock(mutex_);
  code_ = std::move(code);
}

std::optional<std::string> FriendlyCode::get() const {
  std::lock_guard lock(mutex_);
  return code_;
}

}  // namespace torv::log
