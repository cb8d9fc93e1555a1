// The run registry: launch guard with reservation, stop requests, removal, listing.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "core/run/registry.hpp"
#include "tests/support/log_capture.hpp"

using namespace torv;
using namespace torv::run;

namespace {

// The registry's log lines are compared as message texts alone.
struct LogCapture : torv::testing::LogCapture {
  LogCapture() : torv::testing::LogCapture("%v") {}
};

TEST(RunRegistry, GuardTextsFollowTheEntry) {
  RunRegistry runs;
  EXPECT_EQ(runs.run_state("p"), RunState::Absent);
  EXPECT_FALSE(profile_launch_guard_text(RunState::Absent));
  auto r = runs.reserve_launch("p");
  ASSERT_TRUE(r);
  // A second launch while the first is still starting gets the running text.
  auto second = runs.reserve_launch("p");
  ASSERT_FALSE(second);
  EXPECT_EQ(profile_launch_guard_text(second.error()), "This instance is already running. Stop it first.");
  runtime::CancellationToken stop;
  // Attaching a stop token turns the reservation into a running entry and yields the handle that
  // remove_run takes later.
  auto h = r->attach(stop, 100);
  ASSERT_TRUE(h);
  EXPECT_EQ(runs.reserve_launch("p").error(), RunState::Running);
  // A stop request does not free the id: the entry stays as stopping until remove_run, and only
  // the refusal text changes.
  runs.request_run_stop("p");
  EXPECT_EQ(profile_launch_guard_text(runs.reserve_launch("p").error()),
            "This instance is still shutting down. Wait a moment before launching it again.");
  runs.remove_run("p", h);
  EXPECT_TRUE(runs.reserve_launch("p"));  // launches again once the watcher removed it
}

TEST(RunRegistry, AFailedLaunchFreesTheIdButNeverAnotherEntry) {
  RunRegistry runs;
  {
    // A reservation that leaves its scope without having been attached releases the id, which is
    // how a launch that fails early gives it back.
    auto r = runs.reserve_launch("p");
    ASSERT_TRUE(r);
    EXPECT_TRUE(runs.contains("p"));
  }  // the launch failed before its process existed
  EXPECT_FALSE(runs.contains("p"));

  auto stale = runs.reserve_launch("p");
  ASSERT_TRUE(stale);
  // Without a handle the entry is removed whoever holds it, so stale no longer stands for anything
  // in the registry.
  runs.remove_run("p");  // removed by hand while starting
  auto fresh = runs.reserve_launch("p");
  ASSERT_TRUE(fresh);
  stale->release();  // must not drop the fresh reservation
  EXPECT_TRUE(runs.contains("p"));
  runtime::CancellationToken token;
  EXPECT_FALSE(stale->attach(token));  // released: nothing to attach
  // A stale watcher's removal leaves a newer run alone.
  auto h = fresh->attach(token);
  // A handle that does not belong to the current entry removes nothing, which keeps the late
  // clean-up of an old run from dropping its successor.
  runs.remove_run("p", std::make_shared<RunHandle>());
  EXPECT_TRUE(runs.contains("p"));
  runs.remove_run("p", h);
  EXPECT_FALSE(runs.contains("p"));
}

TEST(RunRegistry, RegisterNeverOverwritesALiveEntry) {
  RunRegistry runs;
  runtime::CancellationToken a, b;
  auto first = runs.register_run("p", a, 1);
  ASSERT_TRUE(first);
  // The refused registration leaves the first token in place, so the stop below reaches a and not
  // b.
  EXPECT_FALSE(runs.register_run("p", b, 2));
  runs.request_run_stop("p");
  EXPECT_TRUE(a.cancelled());
  EXPECT_FALSE(b.cancelled());
  // A reservation whose id was taken by another run cannot attach over it.
  RunRegistry other;
  auto r = other.reserve_launch("q");
  other.remove_run("q");
  ASSERT_TRUE(other.register_run("q", a));
  EXPECT_FALSE(r->attach(b));
  EXPECT_EQ(other.running_ids(), std::vector<std::string>{"q"});
}

TEST(RunRegistry, RunningIdsOnlyOnceTheProcessExists) {
  RunRegistry runs;
  // The reservations are kept in variables so that their entries still exist when the ids are
  // listed; neither the starting nor the deleting one may appear.
  auto starting = runs.reserve_launch("starting");
  auto deleting = runs.reserve_delete("deleting");
  auto running = runs.reserve_launch("running");
  runtime::CancellationToken t1, t2;
  running->attach(t1, 10);
  runs.register_run("test-run", t2, 11);
  runs.request_run_stop("test-run");  // stopping still counts until removed
  auto ids = runs.running_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"running", "test-run"}));
}

TEST(RunRegistry, StopRequestsSignalOnceAndAreNoOpsOtherwise) {
  LogCapture log;
  RunRegistry runs;
  runtime::CancellationToken token;
  runs.register_run("p", token);
  // Three requests give one signal: the second finds the entry already stopping and the third
  // finds no entry.
  runs.request_run_stop("p");
  runs.request_run_stop("p");
  runs.request_run_stop("never-registered");
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(log.count("Sent stop signal to instance p"), 1u);
  EXPECT_EQ(log.count("Sent stop signal to instance never-registered"), 0u);
  EXPECT_EQ(runs.run_state("p"), RunState::Stopping);
}

TEST(RunRegistry, AStopWhileStartingIsDeliveredWhenTheProcessExists) {
  LogCapture log;
  RunRegistry runs;
  auto r = runs.reserve_launch("p");
  // With no token to cancel yet, the request is only remembered in the state. attach() then
  // cancels the token it is given and writes the log line at that point.
  runs.request_run_stop("p");
  EXPECT_EQ(runs.run_state("p"), RunState::Stopping);
  EXPECT_TRUE(runs.running_ids().empty());
  EXPECT_EQ(log.count("Sent stop signal to instance p"), 0u);
  runtime::CancellationToken token;
  auto h = r->attach(token, 7);
  ASSERT_TRUE(h);
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(log.count("Sent stop signal to instance p"), 1u);
  runs.request_run_stop("p");  // already stopping: nothing more
  EXPECT_EQ(log.count("Sent stop signal to instance p"), 1u);
  EXPECT_EQ(runs.running_ids(), std::vector<std::string>{"p"});
}

TEST(RunRegistry, DeletingAndLaunchingExcludeEachOther) {
  RunRegistry runs;
  auto del = runs.reserve_delete("p");
  ASSERT_TRUE(del);
  auto launch = runs.reserve_launch("p");
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), RunState::Deleting);
  // A profile that is being deleted is reported to a launch as already gone.
  EXPECT_EQ(profile_launch_guard_text(launch.error()), "Instance not found");
  runs.request_run_stop("p");  // nothing to stop
  EXPECT_EQ(runs.run_state("p"), RunState::Deleting);
  EXPECT_FALSE(runs.reserve_delete("p"));
  del->release();
  auto l2 = runs.reserve_launch("p");
  ASSERT_TRUE(l2);
  // A reservation that has not attached yet is reported as Running, not as a state of its own.
  EXPECT_EQ(runs.reserve_delete("p").error(), RunState::Running);
}

TEST(RunRegistry, OverlappingLaunchesOfOneIdLetExactlyOneThrough) {
  RunRegistry runs;
  constexpr int kThreads = 16;
  for (int round = 0; round < 20; ++round) {
    const std::string id = "p" + std::to_string(round);
    std::atomic<int> passed{0};
    // The threads spin until this is set, so that their calls overlap as closely as possible. The
    // new id in each round means that no entry from the last one is in the way.
    std::atomic<bool> go{false};
    // Keeps the winning reservation alive until all threads have joined. Were it released inside
    // its thread, the id would be free again and a later thread could pass too. Each thread writes
    // only its own slot, so the vector needs no lock.
    std::vector<std::optional<RunReservation>> held(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto r = runs.reserve_launch(id);
        if (r) {
          ++passed;
          held[i].emplace(std::move(*r));
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 1) << id;
  }
}

}  // namespace
