#include "core/runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "core/runtime/clock.hpp"

namespace torv::runtime {

const Clock& system_clock() {
  static const Clock clock;
  return clock;
}

struct Runtime::Impl {
  struct Worker {
    std::thread thread;
    CancellationToken stop;
    std::function<void()> on_stop;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  };

  boost::asio::thread_pool tasks;
  boost::asio::thread_pool blocking;
  std::mutex workers_mutex;
  std::list<Worker> workers;
  bool stopping = false;
  Impl(unsigned t, unsigned b) : tasks(t), blocking(b) {}

  // Cancels and joins every worker started so far; true when there was one.
  bool stop_workers() {
    std::list<Worker> live;
    {
      std::lock_guard lock(workers_mutex);
      stopping = true;
      live.swap(workers);
    }
    for (auto& w : live) {
      w.stop.cancel();
      if (w.on_stop && !*w.finished) w.on_stop();
    }
    for (auto& w : live)
      if (w.thread.joinable()) w.thread.join();
    return !live.empty();
  }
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

void Runtime::spawn_worker(std::string name, std::function<void(const CancellationToken&)> run,
                           std::function<void()> on_stop) {
  std::lock_guard lock(impl_->workers_mutex);
  // The threads of workers that have ended are joined here, so the list stays as short as the
  // work that is still running.
  std::erase_if(impl_->workers, [](Impl::Worker& w) {
    if (!*w.finished) return false;
    w.thread.join();
    return true;
  });
  Impl::Worker& w = impl_->workers.emplace_back();
  w.on_stop = std::move(on_stop);
  if (impl_->stopping) w.stop.cancel();
  try {
    w.thread = std::thread([name = std::move(name), run = std::move(run), stop = w.stop, finished = w.finished] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run(stop);
      *finished = true;
    });
  } catch (...) {
    impl_->workers.pop_back();
    throw;
  }
}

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
  impl_->stop_workers();
  impl_->tasks.join();
  impl_->blocking.join();
  // Work that was still queued may have started workers of its own.
  while (impl_->stop_workers()) {
  }
}

}  // namespace torv::runtime
