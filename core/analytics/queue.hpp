#pragma once
// The bounded analytics queue. Recording never waits: a full or closed queue drops the event
// with a log line. The task that drains it into the outbox and uploads it is separate.

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/clock.hpp"

namespace torv::analytics {

struct AnalyticsEvent {
  std::string name;
  std::string props_json;     // always a JSON object
  std::int64_t client_ts_ms;  // Unix milliseconds when recorded
};

class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity = 2048) : capacity_(capacity) {}
  // False when the event was dropped (full or closed).
  bool try_push(AnalyticsEvent e);
  std::optional<AnalyticsEvent> try_pop();
  std::size_t size() const;
  void close();

 private:
  mutable std::mutex mutex_;
  std::deque<AnalyticsEvent> events_;
  std::size_t capacity_;
  bool closed_ = false;
};

// Queues an event without waiting; props that are not a JSON object become {}.
void track_event(EventQueue& queue, std::string_view name, const nlohmann::json& props,
                 const runtime::Clock& clock = runtime::system_clock());

}  // namespace torv::analytics
