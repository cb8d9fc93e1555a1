#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/cancel.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/runtime/event_sink.hpp"

using namespace torv;
using namespace std::chrono_literals;

TEST(Runtime, TasksRunConcurrentlyAndBlockingWorkAnswers) {
  runtime::Runtime rt(4, 2);
  std::atomic<int> inside{0}, peak{0}, done{0};
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&] {
      int now = ++inside;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Each task stays until a second one runs beside it; only a pool that runs one task at a
      // time lets the (generous) guard run out.
      const auto guard = std::chrono::steady_clock::now() + 60s;
      while (peak.load() < 2 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
      --inside;
      ++done;
    });
  }
  EXPECT_EQ(rt.run_blocking([] { return 41 + 1; }), 42);
  rt.shutdown();
  EXPECT_EQ(done, 4);
  EXPECT_GT(peak, 1);  // one slow task never holds up the others
}

TEST(Runtime, StartsThreadsAsWorkArrives) {
  namespace fs = std::filesystem;
  auto threads = [] { return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()); };
  const auto before = threads();
  runtime::Runtime rt(8, 4);
  EXPECT_EQ(threads(), before);  // a runtime nobody has given work holds no threads

  // Each task waits until all three are running: only a pool that has grown to three threads
  // lets every one of them see that before the (generous) guard runs out.
  std::atomic<int> inside{0}, saw_all{0};
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&] {
      ++inside;
      const auto guard = std::chrono::steady_clock::now() + 60s;
      while (inside.load() < 3 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
      if (inside.load() == 3) ++saw_all;
    });
  }
  rt.shutdown();
  EXPECT_EQ(saw_all, 3);
}

TEST(Runtime, TimersFireAndCancel) {
  runtime::Runtime rt(2, 1);
  std::atomic<int> fired{0};
  const auto scheduled = std::chrono::steady_clock::now();
  rt.schedule(5ms, [&] { ++fired; });
  auto h = rt.schedule(1s, [&] { fired += 10; });
  h.cancel();
  // The first fires however busy the machine is (the wait is a hang guard); the cancelled one
  // never does, even well past its time.
  const auto guard = scheduled + 60s;
  while (fired.load() == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now(), scheduled + 1500ms));
  rt.shutdown();
  EXPECT_EQ(fired, 1);
}

TEST(Runtime, ShutdownStopsAndJoinsItsWorkers) {
  runtime::Runtime rt(1, 1);
  std::atomic<int> ended{0};
  std::string name;
  // One worker ends on its token, one on a wait only its stop function ends; both would wait
  // far longer than the test runs if shutdown did not end them.
  rt.spawn_worker("torv-test-one", [&](const runtime::CancellationToken& stop) {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    stop.wait_for(1h);
    ++ended;
  });
  runtime::CancellationToken own;
  rt.spawn_worker(
      "torv-test-two",
      [&, own](const runtime::CancellationToken&) {
        own.wait_for(1h);
        ++ended;
      },
      [own] { own.cancel(); });
  rt.shutdown();
  EXPECT_EQ(ended, 2);  // shutdown returns only once both have ended
  EXPECT_EQ(name, "torv-test-one");

  // A worker started after shutdown is told to stop at once, and still joined.
  bool told = false;
  rt.spawn_worker("torv-test-late", [&](const runtime::CancellationToken& stop) { told = stop.cancelled(); });
  rt.shutdown();
  EXPECT_TRUE(told);
}

TEST(Runtime, CancellationWakesAWait) {
  runtime::CancellationToken t;
  std::thread th([t] {
    std::this_thread::sleep_for(10ms);
    t.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(t.wait_for(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  th.join();
  EXPECT_FALSE(runtime::CancellationToken().wait_for(1ms));
}

TEST(EventSink, RecordsAndValidatesNames) {
  runtime::RecordingEventSink sink;
  sink.emit("launch-progress", nlohmann::ordered_json{{"stage", "done"}, {"a", 1}});
  sink.emit("other", nlohmann::ordered_json::array());
  ASSERT_EQ(sink.named("launch-progress").size(), 1u);
  EXPECT_EQ(sink.named("launch-progress")[0].payload, "{\"stage\":\"done\",\"a\":1}");  // key order kept
  EXPECT_TRUE(runtime::is_valid_event_name("deep-link://new-url"));
  EXPECT_FALSE(runtime::is_valid_event_name("bad name"));
}

// A relay passes events to the sink attached, drops them while none is, and once attach() has
// replaced a sink that sink is never called again, though other threads emit all the while.
TEST(EventSink, RelayNeverCallsASinkAfterItWasReplaced) {
  struct Watched : runtime::EventSink {
    std::atomic<bool> replaced{false};
    std::atomic<int> before{0}, after{0};
    void emit_text(std::string_view, std::string) override { ++(replaced ? after : before); }
  };
  runtime::EventRelay relay;
  relay.emit("dropped", nlohmann::ordered_json::object());
  runtime::RecordingEventSink recorder;
  EXPECT_EQ(relay.attach(&recorder), nullptr);
  relay.emit("kept", nlohmann::ordered_json{{"n", 1}});
  ASSERT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].name, "kept");
  EXPECT_EQ(recorder.events()[0].payload, R"({"n":1})");

  Watched watched;
  EXPECT_EQ(relay.attach(&watched), &recorder);
  std::atomic<bool> done{false};
  std::atomic<long> emitted{0};
  std::vector<std::thread> emitters;
  for (int i = 0; i < 4; ++i)
    emitters.emplace_back([&] {
      while (!done) {
        relay.emit_text("e", "{}");
        ++emitted;
      }
    });
  while (watched.before < 1000) std::this_thread::yield();
  EXPECT_EQ(relay.attach(nullptr), &watched);
  watched.replaced = true;
  const long at_detach = emitted;
  while (emitted < at_detach + 1000) std::this_thread::yield();
  done = true;
  for (auto& t : emitters) t.join();
  EXPECT_EQ(watched.after, 0);
  EXPECT_EQ(recorder.events().size(), 1u);
}

TEST(Analytics, QueueIsBoundedAndPropsAreObjects) {
  runtime::EventQueue q(2);
  runtime::track_event(q, "a", nlohmann::json{{"k", 1}});
  runtime::track_event(q, "b", nlohmann::json::array({1}));
  runtime::track_event(q, "c", nlohmann::json::object());  // dropped: full
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.try_pop()->props_json, "{\"k\":1}");
  auto b = q.try_pop();
  EXPECT_EQ(b->name, "b");
  EXPECT_EQ(b->props_json, "{}");
  EXPECT_FALSE(q.try_pop());
}
