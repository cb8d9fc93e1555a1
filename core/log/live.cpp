/*
 * Broadcasts log lines through a ring of slots, where the sending position modulo the capacity
 * picks the slot. send fills the slot at next_ and wakes waiting receivers; each receiver advances
 * a position of its own, so readers take nothing from each other. The channel's mutex guards the
 * ring, the counters and the reading of positions.
 */
#include "core/log/live.hpp"

#include "core/log/censor.hpp"

namespace torv::log {

// Capacity 0 becomes 1 because positions are taken modulo it. capacity_ is declared before slots_,
// so the ring is sized with the corrected value.
LogBroadcast::LogBroadcast(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity), slots_(capacity_) {}

std::size_t LogBroadcast::send(LogLine value) {
  std::size_t receivers;
  {
    std::lock_guard lock(mutex_);
    receivers = receivers_;
    if (receivers == 0) return 0;  // nobody listens: the value is dropped
    slots_[next_ % capacity_] = std::move(value);
    ++next_;
  }
  cv_.notify_all();
  return receivers;
}

std::unique_ptr<LogReceiver> LogBroadcast::subscribe() {
  std::uint64_t position;
  {
    std::lock_guard lock(mutex_);
    ++receivers_;
    position = next_;
  }
  return std::make_unique<LogReceiver>(shared_from_this(), position);
}

std::size_t LogBroadcast::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return receivers_;
}

LogReceiver::LogReceiver(std::shared_ptr<LogBroadcast> channel, std::uint64_t position)
    : channel_(std::move(channel)), position_(position) {}

LogReceiver::~LogReceiver() {
  std::lock_guard lock(channel_->mutex_);
  --channel_->receivers_;
}

RecvResult LogReceiver::take_locked() {
  auto& ch = *channel_;
  if (position_ == ch.next_) return Empty{};
  const std::uint64_t oldest = ch.next_ > ch.capacity_ ? ch.next_ - ch.capacity_ : 0;
  // With capacity 4, next_ 10 and position_ 3, the oldest held value is 6: Lagged reports 3 and
  // the next read returns value 6.
  if (position_ < oldest) {
    const std::uint64_t missed = oldest - position_;
    position_ = oldest;
    return Lagged{missed};
  }
  // Copied, not moved, because other receivers may still have to read this slot.
  LogLine value = *ch.slots_[position_ % ch.capacity_];
  ++position_;
  return value;
}

RecvResult LogReceiver::try_recv() {
  std::lock_guard lock(channel_->mutex_);
  return take_locked();
}

RecvResult LogReceiver::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(channel_->mutex_);
  channel_->cv_.wait_for(lock, timeout, [&] { return position_ != channel_->next_; });
  return take_locked();
}

void publish_log_line(LogBroadcast& channel, std::string_view instance_id, std::string_view source,
                      std::string_view line, const runtime::Clock& clock) {
  // Only a shortcut: the count can change before send, which checks it again under its lock.
  if (channel.subscriber_count() == 0) return;  // would be dropped anyway; skip the copies
  const auto since_epoch = clock.now().time_since_epoch();
  const std::int64_t ms =
      since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  channel.send(LogLine{std::string(instance_id), std::string(source), censor_log_line(line), ms});
}

}  // namespace torv::log
