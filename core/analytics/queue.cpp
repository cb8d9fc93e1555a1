/*
 * Hands analytics events from recording code to a consumer, first in, first out. A single mutex
 * guards the deque and the closed flag, and nothing waits for room or for an event.
 */
#include "core/analytics/queue.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace torv::analytics {

bool EventQueue::try_push(AnalyticsEvent e) {
  std::lock_guard lock(mutex_);
  if (closed_ || events_.size() >= capacity_) return false;
  events_.push_back(std::move(e));
  return true;
}

std::optional<AnalyticsEvent> EventQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  AnalyticsEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

// Stops pushes only: events already queued can still be popped, so an empty try_pop does not tell
// whether the queue is closed.
void EventQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void track_event(EventQueue& queue, std::string_view name, const nlohmann::json& props, const runtime::Clock& clock) {
  AnalyticsEvent e{std::string(name), props.is_object() ? props.dump() : std::string("{}"), clock.unix_millis()};
  if (!queue.try_push(std::move(e))) spdlog::warn("analytics event dropped: {}", name);
}

}  // namespace torv::analytics
