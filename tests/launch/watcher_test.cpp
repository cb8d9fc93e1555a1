// The run watcher with the fake client: exit 0, exit 1, a stop; play time, status, events.
#include "core/launch/watcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/launch/command_line.hpp"
#include "core/launch/output.hpp"
#include "core/profile/store.hpp"
#include "core/state/db.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace torv::launch;
using namespace std::chrono_literals;

namespace {

// Runs the fake client as a real Java process, hands it to the watcher, then checks the run
// registry, the stored profile row and the recorded events. WatchFixture owns the shared state:
// start() reserves the profile, launches the child and marks the row running, and the watch it
// returns reports into that same registry, database, event sink and analytics queue.
// watch_profile_run is called directly where the game ends without help from the test, and the
// spawned form is used where the test thread must ask for the stop. The last test leaves the
// watcher out and checks only the pipes of two processes.
GameLaunchSpec fake_spec(const torv::testing::JavaFixtures& fx, const fs::path& root, const std::string& mode) {
  GameLaunchSpec s;
  s.java_path = fx.java.string();
  s.mc_version = "1.20.1";
  s.main_class = torv::testing::JavaFixtures::kClientMainClass;
  s.classpath = build_classpath({}, {fx.library_jar()}, fx.client_jar());
  s.game_dir = (root / "game").string();
  s.assets_dir = (root / "assets").string();
  s.asset_index = "5";
  s.username = "Steve";
  s.uuid = "u";
  s.access_token = "t";
  s.memory_mb = 256;
  // copy_file does not create parent directories, so the natives folder must exist first; this
  // call also makes the game directory itself.
  fs::create_directories(fs::path(s.game_dir) / "natives");
  fs::copy_file(fx.natives_dir() / torv::testing::JavaFixtures::kNativeFileName,
                fs::path(s.game_dir) / "natives" / torv::testing::JavaFixtures::kNativeFileName,
                fs::copy_options::overwrite_existing);
  // The mode decides how the fake client ends: "exit:1" leaves with code 1, while "hang" stays up
  // until it is killed.
  s.overrides.env = {{"TORV_FAKE_RECORD_DIR", s.game_dir}, {"TORV_FAKE_MODE", mode}};
  return s;
}

// Counts what the sink holds so far, so events from before the call also satisfy it. It gives up
// after 1500 pauses of 10 ms, about 15 seconds.
bool wait_for_event(const runtime::RecordingEventSink& sink, std::string_view name, std::size_t count = 1) {
  for (int i = 0; i < 1500; ++i) {
    if (sink.named(name).size() >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct WatchFixture {
  torv::testing::TempDir dir;
  std::shared_ptr<state::Database> db = torv::testing::migrated_database();
  std::shared_ptr<run::RunRegistry> runs = std::make_shared<run::RunRegistry>();
  std::shared_ptr<runtime::EventQueue> analytics = std::make_shared<runtime::EventQueue>();
  runtime::RecordingEventSink events;
  std::string profile_id;
  // Last, so its watchers are joined before what they report into goes.
  runtime::Runtime rt{1, 1};

  // Throws on failure because gtest's ASSERT macros cannot be used in a constructor.
  WatchFixture() {
    auto p = db->with([&](state::Connection& c) {
      return profile::insert_profile(c, dir.path() / "profiles", "P", "1.20.1", profile::LoaderKind::Vanilla,
                                     std::nullopt);
    });
    if (!p) throw std::runtime_error(p.error().display());
    profile_id = p->id;
  }

  // Reads the row afresh on each call. The outer result carries a database error and the inner
  // optional a missing row, hence the double dereference.
  profile::Profile stored() {
    auto p = db->with([&](state::Connection& c) { return profile::get_profile(c, profile_id); });
    if (!p || !*p) throw std::runtime_error("profile gone");
    return **p;
  }

  // Starts the game as a launch does (reservation, process, attach, running) and returns the
  // watch for it.
  std::pair<process::Child, ProfileRunWatch> start(const torv::testing::JavaFixtures& fx, const std::string& mode,
                                                   std::chrono::steady_clock::time_point started) {
    // The reservation comes before the process, so a refused profile never gets a game started.
    auto reservation = runs->reserve_launch(profile_id);
    if (!reservation) throw std::runtime_error("refused");
    auto child = build_launch_command(fake_spec(fx, dir.path(), mode));
    if (!child) throw std::runtime_error(child.error().display());
    // The same token goes to the registry entry and to the watch; that is how request_run_stop
    // reaches the watcher.
    runtime::CancellationToken stop;
    auto handle = reservation->attach(stop, child->pid());
    (void)db->with([&](state::Connection& c) { return profile::mark_profile_running(c, profile_id, std::nullopt); });
    ProfileRunWatch w;
    w.profile_id = profile_id;
    w.started = started;
    w.slot = log::new_friendly_code_slot();
    w.stop = stop;
    w.handle = handle;
    w.runs = runs;
    w.db = db;
    w.analytics = analytics;
    // The reporter holds a plain pointer to a fixture member, unlike the shared pointers above, so
    // the fixture must outlive the watch.
    w.reporter = Reporter{&events, nullptr};
    w.poll = 5ms;
    return {std::move(*child), std::move(w)};
  }
};

}  // namespace

TEST(ProfileRunWatcher, ExitCrashAndStop) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  struct Case {
    std::string mode;
    bool stop;
    std::optional<std::string> raw;  // the minecraft_exited text, when a crash is reported
  } cases[] = {
      {"exit:0", false, std::nullopt},
      {"exit:1", false, "Minecraft exited with exit code: 1"},
      {"hang", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    WatchFixture f;
    // Setting the start 7 s back gives a play time to check without waiting: a run that takes 2 s
    // is stored as about 9, inside the 7 to 599 accepted below.
    auto [child, watch] = f.start(fx, c.mode, std::chrono::steady_clock::now() - 7s);
    if (c.stop) {
      // A hanging game would block a direct call for good, so this case watches in the background
      // while the test asks for the stop.
      spawn_profile_run_watcher(f.rt, std::move(child), std::move(watch));
      ASSERT_TRUE(f.runs->contains(f.profile_id));
      f.runs->request_run_stop(f.profile_id);
      f.runs->request_run_stop(f.profile_id);  // a second request does nothing
      ASSERT_TRUE(wait_for_event(f.events, kInstanceStoppedEvent));
    } else {
      watch_profile_run(std::move(child), std::move(watch));
    }
    EXPECT_FALSE(f.runs->contains(f.profile_id));
    auto p = f.stored();
    EXPECT_EQ(p.status, run::InstanceStatus::Stopped);
    EXPECT_GE(p.play_time_secs, 7);
    EXPECT_LT(p.play_time_secs, 600);

    auto all = f.events.events();
    // Guards the index all.size() - 2, which is unsigned and would wrap with fewer than two
    // events. Counting from the end leaves room for a launch-error ahead of the two end events.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].name, kProfileStoppedEvent);
    EXPECT_EQ(all[all.size() - 2].payload, R"({"profile_id":")" + f.profile_id + "\"}");
    EXPECT_EQ(all.back().name, kInstanceStoppedEvent);
    EXPECT_EQ(all.back().payload, R"({"instance_id":")" + f.profile_id + "\"}");

    auto errors = f.events.named("launch-error");
    auto crash = f.analytics->try_pop();
    if (c.raw) {
      ASSERT_EQ(errors.size(), 1u);
      auto e = nlohmann::json::parse(errors[0].payload);
      EXPECT_EQ(e["code"], "minecraft_exited");
      EXPECT_EQ(e["title"], kMinecraftExitedTitle);
      EXPECT_EQ(e["raw"], *c.raw);
      ASSERT_TRUE(crash);
      EXPECT_EQ(crash->name, kGameCrashedEvent);
      // Compared as parsed JSON, so key order does not matter. The friendly code is null because
      // nothing was put in the slot.
      EXPECT_EQ(nlohmann::json::parse(crash->props_json),
                nlohmann::json::parse(R"({"friendly_code":null,"mode":"client"})"));
    } else {
      EXPECT_TRUE(errors.empty()) << errors[0].payload;
      EXPECT_FALSE(crash);
    }
  }
}

TEST(ProfileRunWatcher, CrashCarriesTheCodeTheReadersFound) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  WatchFixture f;
  const auto t0 = std::chrono::steady_clock::now();
  auto [child, watch] = f.start(fx, "exit:3", t0);
  // Plays the part of the output readers, and must come before the watch is moved away.
  watch.slot->set("opengl_driver");
  watch_profile_run(std::move(child), std::move(watch));
  // Taken after the watcher returns, so it spans the whole run. Both values drop fractions: a run
  // of 1.4 s measured as 1.6 s here compares 1 with 1.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  auto crash = f.analytics->try_pop();
  ASSERT_TRUE(crash);
  EXPECT_EQ(nlohmann::json::parse(crash->props_json)["friendly_code"], "opengl_driver");
  // Play time counts whole seconds only (a short run on a busy machine may still pass one).
  EXPECT_LE(f.stored().play_time_secs, elapsed);
  EXPECT_EQ(f.stored().status, run::InstanceStatus::Stopped);
}

// When the run's entry is no longer its own (removed and the id launched again), the watcher
// kills its game as on a stop and leaves the profile's status to the later run.
TEST(ProfileRunWatcher, LaterRunKeepsItsStatus) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  WatchFixture f;
  auto [child, watch] = f.start(fx, "hang", std::chrono::steady_clock::now());
  // Read now because the child is moved into the watcher below.
  const auto pid = child.pid();
  // The same id gets a new entry with another handle, so the handle in the first watch no longer
  // matches the registry.
  f.runs->remove_run(f.profile_id);
  runtime::CancellationToken later;
  auto later_handle = f.runs->register_run(f.profile_id, later, 1);
  ASSERT_TRUE(later_handle);
  watch_profile_run(std::move(child), std::move(watch));
  // Signal 0 delivers nothing and only tests whether the pid exists. An exited child that nobody
  // has waited for would still count as existing.
  EXPECT_NE(::kill(pid, 0), 0);  // the first game is gone
  EXPECT_TRUE(f.runs->holds(f.profile_id, later_handle));
  // start() set Running, so finding it unchanged shows that the watcher did not write Stopped.
  EXPECT_EQ(f.stored().status, run::InstanceStatus::Running);
  EXPECT_TRUE(f.events.named("launch-error").empty());
  EXPECT_EQ(f.events.named(kInstanceStoppedEvent).size(), 1u);
}

// A game started while another runs inherits none of the first one's pipes, so the first
// game's readers end when it does.
TEST(ProfileRunWatcher, SecondGameDoesNotHoldFirstReadersOpen) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  torv::testing::TempDir a_dir, b_dir;
  // Atomic because the output callback adds to it while the test thread polls. It is declared
  // before the child, so it is destroyed after it.
  std::atomic<int> a_lines{0};
  auto attach = [&](process::Command& c) {
    c.stdout_handling = process::OutputHandling::lines([&](std::string) { ++a_lines; });
    c.stderr_handling = process::OutputHandling::lines([](std::string) {});
  };
  auto a = build_launch_command(fake_spec(fx, a_dir.path(), "hang"), attach);
  ASSERT_TRUE(a) << a.error().display();
  auto until = [](const std::atomic<int>& n) {
    for (int i = 0; i < 1500 && n == 0; ++i) std::this_thread::sleep_for(10ms);
    return n > 0;
  };
  ASSERT_TRUE(until(a_lines));  // the first game is up and printing
  std::atomic<int> b_lines{0};
  auto b = build_launch_command(fake_spec(fx, b_dir.path(), "hang"), [&](process::Command& c) {
    c.stdout_handling = process::OutputHandling::lines([&](std::string) { ++b_lines; });
  });
  ASSERT_TRUE(b) << b.error().display();
  ASSERT_TRUE(until(b_lines));  // the second game runs while the first is killed
  ASSERT_TRUE(a->kill());
  // A pipe reaches its end only when the last writer closes it. The second game is still alive
  // here, so had it inherited the first one's pipes this wait would run out its 20 s.
  EXPECT_TRUE(a->wait_output(20s));
  ASSERT_TRUE(b->kill());
  EXPECT_TRUE(b->wait_output(20s));
}
