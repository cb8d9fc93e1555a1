#pragma once
// Cooperative cancellation shared between a requester and the work it wants stopped.
// Waiting on the token wakes early when it is cancelled, so fixed waits (polls, back-off)
// never delay a stop.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace torv::runtime {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  void cancel() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
    }
    state_->cv.notify_all();
  }
  bool cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }
  // Sleeps for `d` unless cancelled first; returns true when the token was cancelled.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace torv::runtime
