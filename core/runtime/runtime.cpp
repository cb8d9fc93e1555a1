#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "core/runtime/clock.hpp"

namespace torv::runtime {

const Clock& system_clock() {
  static const Clock clock;
  return clock;
}

struct Runtime::Impl {
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool blocking;
  Impl(unsigned t, unsigned b) : tasks(t), blocking(b) {}
};

namespace {
unsigned pick(unsigned requested, unsigned minimum, unsigned factor) {
  if (requested) return requested;
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return std::max(minimum, hw * factor);
}
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    // Commands are written as plain blocking code (a sign-in may poll for minutes), so the task
    // pool is wide enough that long calls never starve short ones.
    : impl_(std::make_unique<Impl>(pick(task_threads, 32, 4), pick(blocking_threads, 8, 2))) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> fn) { boost::asio::post(impl_->tasks, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { boost::asio::post(impl_->blocking, std::move(fn)); }

void Runtime::TimerHandle::cancel() {
  if (auto t = std::static_pointer_cast<boost::asio::steady_timer>(impl_)) t->cancel();
}

Runtime::TimerHandle Runtime::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->tasks.get_executor(), delay);
  timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) fn();
  });
  TimerHandle h;
  h.impl_ = timer;
  return h;
}

void Runtime::shutdown() {
  if (!impl_) return;
  impl_->tasks.join();
  impl_->blocking.join();
}

}  // namespace torv::runtime
