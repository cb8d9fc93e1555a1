#pragma once
// Live log lines: one process-wide broadcast of every line a running game or test server
// prints. Subscribers get every line sent after they subscribed, in order; one that falls more
// than `capacity` lines behind loses the oldest and is told how many. With no subscriber a line
// is dropped. Publishing never waits for a subscriber.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/read.hpp"
#include "core/runtime/clock.hpp"

namespace torv::log {

struct LogLine {
  std::string instance_id;  // the run id
  std::string source;       // "client" or "server"
  std::string line;
  std::int64_t ts_unix_ms = 0;
  bool operator==(const LogLine&) const = default;
};
TORV_JSON_RECORD(LogLine, instance_id, source, line, ts_unix_ms)

inline constexpr std::size_t kLiveLogCapacity = 2048;

class LogReceiver;

// Create with std::make_shared: receivers share ownership of the channel.
class LogBroadcast : public std::enable_shared_from_this<LogBroadcast> {
 public:
  explicit LogBroadcast(std::size_t capacity = kLiveLogCapacity);
  LogBroadcast(const LogBroadcast&) = delete;
  LogBroadcast& operator=(const LogBroadcast&) = delete;

  // Sends to every current subscriber; returns how many there are. With none the value is
  // dropped and 0 returned.
  std::size_t send(LogLine value);
  // A receiver positioned after the newest value.
  std::unique_ptr<LogReceiver> subscribe();
  std::size_t subscriber_count() const;
  std::size_t capacity() const { return capacity_; }

 private:
  friend class LogReceiver;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t capacity_;
  std::vector<std::optional<LogLine>> slots_;
  std::uint64_t next_ = 0;  // sending position of the next value
  std::size_t receivers_ = 0;
};

// What a read yields.
struct Lagged {
  std::uint64_t missed = 0;
};
struct Empty {};
using RecvResult = std::variant<LogLine, Lagged, Empty>;

class LogReceiver {
 public:
  LogReceiver(std::shared_ptr<LogBroadcast> channel, std::uint64_t position);
  ~LogReceiver();
  LogReceiver(const LogReceiver&) = delete;
  LogReceiver& operator=(const LogReceiver&) = delete;

  // The next value, a lag report (after which reading continues with the oldest value still
  // held), or Empty when nothing new is there.
  RecvResult try_recv();
  // Like try_recv, waiting up to `timeout` for a value.
  RecvResult recv_for(std::chrono::milliseconds timeout);

 private:
  RecvResult take_locked();
  std::shared_ptr<LogBroadcast> channel_;
  std::uint64_t position_;
};

// Copies the texts into a LogLine stamped with the clock's Unix milliseconds (0 before the
// epoch) and sends it; the outcome is ignored. The line is redacted first: live lines leave
// the process (local API stream, party log pump).
void publish_log_line(LogBroadcast& channel, std::string_view instance_id, std::string_view source,
                      std::string_view line, const runtime::Clock& clock = runtime::system_clock());

}  // namespace torv::log
