#pragma once
// The async runtime: one pool for commands and tasks, one for blocking file and archive work,
// a timer service, and the named workers that live as long as something outside the runtime.
// Heavy Asio headers stay in the .cpp.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/runtime/cancel.hpp"

namespace torv::runtime {

class Runtime {
 public:
  // task_threads / blocking_threads of 0 pick a size from the machine.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `fn` as its own task; never blocks the caller.
  void spawn(std::function<void()> fn);
  // Runs `fn` on the blocking pool.
  void spawn_blocking(std::function<void()> fn);
  // Runs `fn` once after `delay` on the task pool. The returned handle cancels it while pending.
  class TimerHandle {
   public:
    TimerHandle() = default;
    void cancel();

   private:
    friend class Runtime;
    std::shared_ptr<void> impl_;
  };
  TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> fn);

  // Runs `fn` on the blocking pool and waits for its value (for use from task threads).
  template <class F>
  auto run_blocking(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut.get();
  }

  // Runs `run` on a thread of its own named `name` (at most 15 characters), for work that lasts
  // as long as something outside the runtime: a running game, a connection, a delivery queue.
  // shutdown() cancels the token `run` is given, calls `on_stop` (for a wait the token cannot
  // wake) and joins the thread, so no worker outlives the objects it reports into. A worker
  // started once shutdown has begun gets a token that is cancelled already.
  void spawn_worker(std::string name, std::function<void(const CancellationToken& stop)> run,
                    std::function<void()> on_stop = {});

  // Stops the workers, waits for all queued work, stops the pools and joins the workers that
  // work started meanwhile.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `fn` as a task of `rt` and waits for its value. Without a runtime (a state built for a
// test) it runs on the caller's thread, which waits for it all the same.
template <class F>
auto run_as_task(Runtime* rt, F fn) -> decltype(fn()) {
  if (!rt) return fn();
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto fut = task->get_future();
  rt->spawn([task] { (*task)(); });
  return fut.get();
}

}  // namespace torv::runtime
