/*
 * Passes analytics events from many producers to one receiver through a bounded deque under one
 * mutex. Each end shuts separately: closed_ makes push refuse events, while senders_gone_ lets the
 * receiver finish what is queued and then see the end. The channel factory ties the second flag to
 * the lifetime of the sender pointers.
 */
#include "core/runtime/event_queue.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace torv::runtime {

EventQueue::PushResult EventQueue::push(AnalyticsEvent e) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return PushResult::Closed;
    if (events_.size() >= capacity_) return PushResult::Full;
    events_.push_back(std::move(e));
  }
  // Notified after unlocking, so the woken receiver need not wait for this thread's lock.
  cv_.notify_one();
  return PushResult::Queued;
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

EventQueue::Received EventQueue::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so a deadline already past makes this a plain
  // poll.
  cv_.wait_until(lock, deadline, [&] { return !events_.empty() || senders_gone_; });
  // Events come before the end: with two queued and no senders left, two calls return Event and
  // the third returns Closed.
  if (!events_.empty()) {
    Received r{Status::Event, std::move(events_.front())};
    events_.pop_front();
    return r;
  }
  return {senders_gone_ ? Status::Closed : Status::Empty, std::nullopt};
}

void EventQueue::close() {
  std::lock_guard lock(mutex_);
  // Leaves queued events in place, and receives do not look at this flag.
  closed_ = true;
}

void EventQueue::close_sending() {
  {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
  }
  cv_.notify_all();
}

AnalyticsChannel create_analytics_channel(std::size_t capacity) {
  auto queue = std::make_shared<EventQueue>(capacity);
  // The senders share one guard object; the queue's sending side closes when the last one goes.
  struct SendersGuard {
    explicit SendersGuard(std::shared_ptr<EventQueue> q) : queue(std::move(q)) {}
    ~SendersGuard() { queue->close_sending(); }
    SendersGuard(const SendersGuard&) = delete;
    SendersGuard& operator=(const SendersGuard&) = delete;
    std::shared_ptr<EventQueue> queue;
  };
  auto guard = std::make_shared<SendersGuard>(queue);
  // The aliasing pointer shares the guard's count but points at the queue. Once the local guard
  // goes at return, only sender copies keep it alive, and the last one runs close_sending().
  std::shared_ptr<EventQueue> sender(guard, queue.get());
  return AnalyticsChannel{std::move(sender), std::make_unique<AnalyticsReceiver>(std::move(queue))};
}

void track_event(EventQueue& queue, std::string_view name, const nlohmann::json& props, const runtime::Clock& clock) {
  // nlohmann::json keeps object members in a std::map, so the dump lists keys in byte order.
  AnalyticsEvent e{std::string(name), props.is_object() ? props.dump() : std::string("{}"), clock.unix_seconds()};
  switch (queue.push(std::move(e))) {
    case EventQueue::PushResult::Queued:
      return;
    case EventQueue::PushResult::Full:
      spdlog::debug(kDroppedLine, kNoCapacity);
      return;
    case EventQueue::PushResult::Closed:
      spdlog::debug(kDroppedLine, kChannelClosed);
      return;
  }
}

}  // namespace torv::runtime
