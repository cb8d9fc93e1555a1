#include "core/runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/clock.hpp"

namespace torv::runtime {

const Clock& system_clock() {
  static const Clock clock;
  return clock;
}

namespace {

// A pool of at most `limit` threads that starts them as work arrives: whenever more jobs are
// queued or running than there are threads, one more starts. Up to the limit it runs as many
// jobs side by side as a pool started full would; but starting all 48 threads of the two pools
// up front cost about 20 ms of CPU before the window could open, for threads that a window at
// rest never uses.
class GrowingPool {
 public:
  explicit GrowingPool(unsigned limit) : limit_(std::max(1u, limit)), guard_(boost::asio::make_work_guard(ctx_)) {}
  ~GrowingPool() { join(); }
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  void post(std::function<void()> fn) {
    begin();
    boost::asio::post(ctx_, [this, fn = std::move(fn)] {
      Outstanding job(*this);
      fn();
    });
  }

  // A timer waits on the pool's context; its wait counts as a job until its handler has run.
  std::shared_ptr<boost::asio::steady_timer> timer(std::chrono::milliseconds delay, std::function<void()> fn) {
    begin();
    auto t = std::make_shared<boost::asio::steady_timer>(ctx_, delay);
    t->async_wait([this, t, fn = std::move(fn)](const boost::system::error_code& ec) {
      Outstanding job(*this);
      if (!ec) fn();
    });
    return t;
  }

  // Waits for every queued job (and the jobs those queue) and joins the threads; the pool takes
  // no work afterwards.
  void join() {
    {
      std::lock_guard lock(mutex_);
      if (joined_) return;
    }
    guard_.reset();
    for (;;) {
      std::vector<std::thread> started;
      {
        std::lock_guard lock(mutex_);
        started.swap(threads_);
        if (started.empty()) {
          joined_ = true;
          return;
        }
        joined_count_ += started.size();
      }
      for (auto& t : started) t.join();
    }
  }

 private:
  // Ends a job when it goes out of scope, also when the job throws.
  struct Outstanding {
    GrowingPool& pool;
    explicit Outstanding(GrowingPool& p) : pool(p) {}
    ~Outstanding() {
      std::lock_guard lock(pool.mutex_);
      --pool.outstanding_;
    }
  };

  void begin() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    const std::size_t running = threads_.size() + joined_count_;
    if (joined_ || outstanding_ <= running || running >= limit_) return;
    threads_.emplace_back([this] { ctx_.run(); });
  }

  const unsigned limit_;
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::size_t outstanding_ = 0;
  // Threads already joined by a join that is still waiting for the others.
  std::size_t joined_count_ = 0;
  bool joined_ = false;
};

}  // namespace

struct Runtime::Impl {
  struct Worker {
    std::thread thread;
    CancellationToken stop;
    std::function<void()> on_stop;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  };

  GrowingPool tasks;
  GrowingPool blocking;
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

void Runtime::spawn(std::function<void()> fn) { impl_->tasks.post(std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { impl_->blocking.post(std::move(fn)); }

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
  TimerHandle h;
  h.impl_ = impl_->tasks.timer(delay, std::move(fn));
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
