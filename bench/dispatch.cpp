// IPC dispatch: the cost of one round trip through the command table, and 1,000 overlapping
// calls of which none waits on another.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/src/commands/registry.hpp"

using namespace torv;

namespace {

struct EchoArgs {
  std::string profile_id;
};

const app::commands::Registration echo_cmd("bench_echo", [](app::commands::Call& c) -> Result<std::string> {
  return c.arg<std::string>("profileId");
});
// The sleep blocks the thread that runs the handler, so overlapping calls need several threads.
const app::commands::Registration sleep_cmd("bench_sleep", [](app::commands::Call&) -> Result<void> {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
});

struct Env {
  runtime::Runtime rt{8, 2};
  runtime::NullEventSink sink;
  // Declared last so that Env drops its reference before the sink and runtime, whose raw addresses
  // the state holds, are destroyed.
  std::shared_ptr<app::AppState> state;
  Env() {
    state = std::make_shared<app::AppState>(net::HttpClient({"bench", ""}));
    state->rt = &rt;
    state->events = &sink;
  }
};

// Built on the first call, which falls inside a timed loop, then shared by the benchmarks that
// follow.
Env& env() {
  static Env e;
  return e;
}

// Uses the same command and payload as BM_DispatchRoundTrip, so the gap between the two figures is
// the cost of handing the call over and waking the waiter.
void BM_InvokeSync(benchmark::State& st) {
  for (auto _ : st) {
    auto r = app::commands::invoke_sync(*env().state, "bench_echo", R"({"profileId":"abc"})");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_InvokeSync);

void BM_DispatchRoundTrip(benchmark::State& st) {
  for (auto _ : st) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    app::commands::dispatch(env().state, "bench_echo", R"({"profileId":"abc"})", [&](app::commands::Reply) {
      std::lock_guard l(m);
      done = true;
      // Notifying under the lock keeps the waiter from returning and destroying cv during this
      // call.
      cv.notify_one();
    });
    std::unique_lock l(m);
    // The predicate covers a reply that arrives before the wait starts, as well as spurious
    // wakeups.
    cv.wait(l, [&] { return done; });
  }
}
BENCHMARK(BM_DispatchRoundTrip);

// 1,000 calls that each sleep 1 ms: overlapped on the pool they finish in far less than 1 s.
void BM_Overlapping1000(benchmark::State& st) {
  for (auto _ : st) {
    std::atomic<int> left{1000};
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < 1000; ++i) {
      app::commands::dispatch(env().state, "bench_sleep", "{}", [&](app::commands::Reply) {
        if (--left == 0) {
          std::lock_guard l(m);
          cv.notify_one();
        }
      });
    }
    std::unique_lock l(m);
    cv.wait(l, [&] { return left == 0; });
  }
}
// One iteration is the whole batch: a reported 200 ms means 0.2 ms per call.
BENCHMARK(BM_Overlapping1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
