#pragma once
// The bounded analytics queue. Recording never waits: a full or closed queue drops the event
// with a debug line. The one consumer is the analytics task, which stores the events in the
// outbox and uploads them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime/clock.hpp"

namespace torv::runtime {

inline constexpr std::size_t kAnalyticsQueueCapacity = 2048;
inline constexpr const char* kDroppedLine = "analytics event dropped: {}";
inline constexpr const char* kNoCapacity = "no available capacity";
inline constexpr const char* kChannelClosed = "channel closed";

struct AnalyticsEvent {
  std::string name;
  // The props as compact JSON object text, keys in ascending byte order; "{}" when there are none.
  std::string props_json;
  std::int64_t client_ts = 0;  // Unix seconds when recorded
};

// The queue itself. Producers hold it through the sending end of create_analytics_channel (a
// shared pointer whose last copy closes the sending side); the receiving end drains it.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity = kAnalyticsQueueCapacity) : capacity_(capacity ? capacity : 1) {}

  enum class PushResult { Queued, Full, Closed };
  PushResult push(AnalyticsEvent e);
  std::optional<AnalyticsEvent> try_pop();
  std::size_t size() const;

  // What a receive found: an event, nothing yet, or the end (every sender gone, queue empty).
  enum class Status { Event, Empty, Closed };
  struct Received {
    Status status = Status::Empty;
    std::optional<AnalyticsEvent> event;
  };
  // Waits until an event arrives, the senders are gone or `deadline` passes.
  Received receive_until(std::chrono::steady_clock::time_point deadline);
  Received try_receive() { return receive_until(std::chrono::steady_clock::time_point::min()); }

  // The receiving side is gone: every later push is refused with "channel closed".
  void close();
  // The sending side is gone: a waiting receive returns once the queue is empty.
  void close_sending();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<AnalyticsEvent> events_;
  std::size_t capacity_;
  bool closed_ = false;
  bool senders_gone_ = false;
};

// The receiving end: closes the queue for producers when it is dropped.
class AnalyticsReceiver {
 public:
  explicit AnalyticsReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  ~AnalyticsReceiver() {
    if (queue_) queue_->close();
  }
  AnalyticsReceiver(const AnalyticsReceiver&) = delete;
  AnalyticsReceiver& operator=(const AnalyticsReceiver&) = delete;

  EventQueue::Received receive_until(std::chrono::steady_clock::time_point deadline) {
    return queue_->receive_until(deadline);
  }
  EventQueue::Received try_receive() { return queue_->try_receive(); }

 private:
  std::shared_ptr<EventQueue> queue_;
};

struct AnalyticsChannel {
  // Copy freely; when the last copy is gone the receiver sees the end of the queue.
  std::shared_ptr<EventQueue> sender;
  std::unique_ptr<AnalyticsReceiver> receiver;
};
AnalyticsChannel create_analytics_channel(std::size_t capacity = kAnalyticsQueueCapacity);

// Queues an event without waiting; props that are not a JSON object become {}. Never fails
// towards the caller: a dropped event only leaves a debug line.
void track_event(EventQueue& queue, std::string_view name, const nlohmann::json& props,
                 const Clock& clock = system_clock());

}  // namespace torv::runtime
