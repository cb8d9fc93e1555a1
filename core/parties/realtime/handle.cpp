// The connection handle, its stop and the slot that holds it. The thread itself is in
// connection.cpp.
#include <utility>

#include "core/parties/realtime/connection.hpp"

namespace torv::parties::realtime {

void StopSignal::fire() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    wake = std::move(wake_);
  }
  if (wake) wake();
}

bool StopSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void StopSignal::on_fire(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

RealtimeHandle::RealtimeHandle(std::string party_id, std::shared_ptr<OutboundQueue> outbound)
    : party_id_(std::move(party_id)), outbound_(std::move(outbound)) {}

// Dropped without a stop: the thread sees the stop as fired. It is waited for, because its sink
// may reach state that does not outlive the owner of the handle.
RealtimeHandle::~RealtimeHandle() { shutdown_realtime(*this); }

void shutdown_realtime(RealtimeHandle& handle) {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(handle.stop_mutex_);
    stop = std::exchange(handle.stop_, nullptr);
  }
  if (stop) stop->fire();
  std::lock_guard lock(handle.task_mutex_);
  if (handle.task_) {
    if (handle.task_->joinable()) handle.task_->join();
    handle.task_.reset();
  }
}

Result<void> send_on_party_connection(RealtimeSlot& slot, const std::function<Result<void>(OutboundQueue&)>& send) {
  return slot.with([&](std::unique_ptr<RealtimeHandle>& handle) -> Result<void> {
    if (!handle) return fail(CoreError::party(kPartyRealtimeNotConnected).without_prefix());
    auto sent = send(handle->outbound());
    if (!sent) return fail(std::move(sent).error());
    return {};
  });
}

}  // namespace torv::parties::realtime
