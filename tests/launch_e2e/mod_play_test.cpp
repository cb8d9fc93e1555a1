// Mod test runs end to end with the fake game: the test server (Paper, Fabric, NeoForge) or the
// client loader, the client joining the server by itself, the console, stopping a run, a crash,
// the world push after the run, and the local API's door to the same launch.

#include "core/testrun/mod_play.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "app/src/wiring/mod_run.hpp"
#include "core/auth/accounts.hpp"
#include "core/sync/scan.hpp"
#include "tests/launch_e2e/mod_run_fixture.hpp"
#include "tests/support/api_fixture.hpp"

namespace torv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test adds an instance row and folder, with a control file that tells the fake client how to
// behave, and starts it through testrun::play_mod or the API route to it. The run is then followed
// through the recorded events, the row's status, and the registries of runs and consoles, which
// all belong to the `world` that SetUp builds anew for each test. Checks on how a started run
// ended come after `stopped`, since the client runs on after play_mod returns. Files are read with
// exceptions off, so a missing or half-written one gives a discarded value that can be polled.
json read_json(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str(), nullptr, false);
}

class ModPlayTest : public ModRunFixture {
 protected:
  // The skip comes before the base SetUp, so no fake is started for nothing. The account comes
  // after it, because the base SetUp is what creates `world`.
  void SetUp() override {
    if (!java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built";
    ModRunFixture::SetUp();
    world->add_offline_account("Steve");
  }

  // The generation's instance, made ahead of the launch with the fake client's control file.
  fs::path add_instance(const std::string& id, const std::string& generation, const std::string& loader,
                        const std::optional<std::string>& side, const std::string& client_settings) {
    // The method hides the base one of the same name, hence the qualified call. The base takes
    // side before loader, the reverse of the order here. Version 1 is what the crash test later
    // expects as prior_version.
    auto dir = ModRunFixture::add_instance(id, generation, 1, side, loader);
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before a launch can read them.
    std::ofstream(dir / ".minecraft" / "torv-fake-client.env") << client_settings;
    return dir;
  }

  // Ports away from the game's usual ones, so parallel suites do not meet.
  testrun::ModRunServices services() {
    auto svc = app::mod_run_services(state());
    // The process id picks one of 200 starting ports, from 27500 to 29490 in steps of 10: id 1234
    // gives 1234 % 200 = 34 and so 27840. Ids that differ by a multiple of 200 share a start.
    svc.port_search = {static_cast<std::uint16_t>(27500 + (::getpid() % 200) * 10), 200};
    return svc;
  }

  // Looks through every server-log event since the last clear and does not wait. For a line that
  // is still to come, wrap the call in `eventually`.
  bool server_logged(const std::string& text) {
    for (const auto& e : events().named("server-log"))
      if (e.payload.find(text) != std::string::npos) return true;
    return false;
  }
  // Index of the first event named `name` (the number of events when none).
  std::size_t first_index(const std::string& name) {
    // The copy keeps indexes steady while other threads add events. As a missing event gets the
    // highest index, "a before b" also holds when b never came, so the tests make sure of the
    // later event first, by `stopped` or by a count.
    auto all = events().events();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].name == name) return i;
    return all.size();
  }
  // The wait takes an instance-stopped event of any run, so a test with several runs must clear
  // the events in between. The registry is read just once after it, which means a run has to leave
  // the registry before its end is announced.
  bool stopped(const std::string& id) {
    return LaunchWorld::eventually([&] { return !events().named("instance-stopped").empty(); }) &&
           !state().runs->contains(id);
  }
};

TEST_F(ModPlayTest, EachRunKindStartsItsClientAndStopsOnRequest) {
  struct Case {
    const char* generation;
    const char* loader;
    std::optional<std::string> side;
    bool server;
    const char* main_class;  // the client's
    const char* mode;        // game_launched's
  } cases[] = {
      {"gen-paper", "paper", std::nullopt, true, "net.torv.fake.FakeClient", "server"},
      {"gen-fabric-server", "fabric", "SERVER", true, "net.torv.fake.FakeClient", "server"},
      {"gen-neoforge", "neoforge", "BOTH", true, "net.torv.fake.FakeClient", "server"},
      {"gen-fabric-client", "fabric", "CLIENT", false, "net.torv.fake.KnotClient", "client"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    events().clear();
    // Called only to empty the telemetry queue, so that the exact list compared at the end of the
    // pass holds this run's events alone.
    world->analytics_names();
    const std::string id = "run-" + std::to_string(++n);
    // The client has to stay up until the stop request, as the status, registry and console checks
    // need a live run.
    auto dir = add_instance(id, c.generation, c.loader, c.side, "TORV_FAKE_MODE=hang\n");
    auto svc = services();
    auto r = testrun::play_mod(svc, c.generation);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, id);
    // play_mod returns when the launch is complete, not when the run ends, so "done" is already
    // the last step while the run is still Running.
    EXPECT_EQ(world->progress_steps().back(), "done");
    EXPECT_EQ(status_of(id), run::InstanceStatus::Running);
    EXPECT_EQ(state().runs->running_ids(), std::vector<std::string>{id});

    auto game_dir = dir / ".minecraft";
    json rec;  // read once the client has written all of it
    // play_mod can return before the client has written its record, so the file is polled until it
    // parses as whole JSON.
    ASSERT_TRUE(LaunchWorld::eventually([&] {
      rec = read_json(game_dir / "client-record.json");
      return !rec.is_discarded();
    }));
    const auto& argv = rec["argv"];
    EXPECT_EQ(rec["jvmArgs"][0], "-Xmx4096m");
    EXPECT_EQ(rec["jvmArgs"][1], "-Xms2048m");
    const std::string command = rec["properties"]["sun.java.command"];
    // The property holds the main class followed by the arguments: "net.torv.fake.KnotClient
    // --username Steve" is cut at the first space to "net.torv.fake.KnotClient".
    EXPECT_EQ(command.substr(0, command.find(' ')), c.main_class);
    const std::string classpath = rec["properties"]["java.class.path"];
    // ":"-joined: the client loader's libraries first (client-only runs alone), the game's jar last.
    const std::string cache = (state().data_dir / "cache").string();
    // The leading ":" makes sure that the jar is an entry of its own and not the tail of a longer
    // path.
    EXPECT_TRUE(classpath.ends_with(":" + cache + "/versions/torv-fake-1.0/torv-fake-1.0.jar")) << classpath;
    EXPECT_EQ(classpath.starts_with(cache + "/libraries/net/torv/fabric/"), !c.server) << classpath;
    // A Fabric server run must have no Fabric library anywhere on the client's class path: there
    // the loader belongs to the server, and the client is the plain game.
    EXPECT_EQ(classpath.find("/net/torv/fabric/") != std::string::npos, !c.server) << classpath;
    // Gives the argument that follows the flag, or an empty string when the flag is absent or
    // comes last; the i + 1 bound keeps the read inside the list.
    auto arg_after = [&](const std::string& flag) -> std::string {
      for (std::size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == flag) return argv[i + 1];
      return "";
    };
    // The whole command line after the main class, as the client saw it.
    std::vector<std::string> expected{"--username",    "Steve",
                                      "--version",     "torv-fake-1.0",
                                      "--gameDir",     game_dir.string(),
                                      "--assetsDir",   (state().data_dir / "cache" / "assets").string(),
                                      "--assetIndex",  "torv-fake-1",
                                      "--uuid",        auth::offline_player_uuid("Steve"),
                                      "--accessToken", auth::kOfflineAccessToken,
                                      "--userType",    "msa",
                                      "--versionType", "Torv"};
    const std::string port = arg_after("--port");
    if (c.server) {
      // The port is only known once the launch has picked it, so it is read from --port and must
      // then turn up again in the quick-play address and in the progress message below.
      expected.insert(expected.end(),
                      {"--server", "127.0.0.1", "--port", port, "--quickPlayMultiplayer", "127.0.0.1:" + port});
      EXPECT_FALSE(port.empty());
    }
    // Comparing whole lists makes order, repeats and extra arguments count. A client-only run
    // therefore fails if any server argument slips in.
    EXPECT_EQ(argv.get<std::vector<std::string>>(), expected);
    if (c.server) {
      auto details = world->progress_details();
      EXPECT_NE(std::find(details.begin(), details.end(), "Connecting to localhost:" + port + "..."), details.end());
      // The client joins by itself; the console reaches the server while the run lasts.
      EXPECT_TRUE(LaunchWorld::eventually([&] { return server_logged("Client connected from"); }));
      ASSERT_TRUE(state().test_runs.consoles->send_command(id, "say hi"));
      EXPECT_TRUE(LaunchWorld::eventually([&] { return server_logged("[Server] hi"); }));
    } else {
      // With no server to join, nothing may come between the "launch" step and "done".
      EXPECT_EQ(world->progress_steps()[world->progress_steps().size() - 2], "launch");
    }
    // Name and properties are joined into one string, so the check covers the order of the events
    // and the exact JSON text of each.
    std::vector<std::string> analytics;
    while (auto e = state().telemetry.queue->try_pop()) analytics.push_back(e->name + " " + e->props_json);
    EXPECT_EQ(analytics, (std::vector<std::string>{
                             R"(play_clicked {"kind":"mod"})",
                             std::string("game_launched {\"loader\":\"") + c.loader +
                                 R"(","mc_version":"torv-fake-1.0","mode":")" + c.mode + "\"}",
                         }));

    state().runs->request_run_stop(id);
    ASSERT_TRUE(stopped(id));
    EXPECT_EQ(status_of(id), run::InstanceStatus::Stopped);
    // Holds for client-only runs too: no run may leave a console entry behind.
    EXPECT_FALSE(state().test_runs.consoles->contains(id));
    if (c.server) {
      EXPECT_TRUE(server_logged("Stopping the server"));
    }
    // A stop is no crash.
    EXPECT_TRUE(events().named("crash-detected").empty());
    EXPECT_TRUE(events().named("launch-error").empty());
  }
}

TEST_F(ModPlayTest, SecondLaunchIsRefusedAndTheStopPushesTheWorld) {
  // The second setting has the client create a world named Meadow, which gives the stop something
  // to push.
  add_instance("run-w", "gen-fabric-client", "fabric", "CLIENT", "TORV_FAKE_MODE=hang\nTORV_FAKE_WORLD=Meadow\n");
  auto svc = services();
  auto r = testrun::play_mod(svc, "gen-fabric-client");
  ASSERT_TRUE(r) << r.error().display();
  // The first client hangs, so its run is still registered when the second call comes.
  auto again = testrun::play_mod(svc, "gen-fabric-client");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "This mod is already running. Stop it first.");

  auto inst_dir = world->app->data_dir() / "instances" / "run-w";
  // A stop before level.dat exists could find no world to push, so the test waits for the file
  // first.
  ASSERT_TRUE(
      LaunchWorld::eventually([&] { return fs::exists(inst_dir / ".minecraft" / "saves" / "Meadow" / "level.dat"); }));
  state().runs->request_run_stop("run-w");
  ASSERT_TRUE(stopped("run-w"));
  // By the time the run is announced stopped, the world is in the cloud and its lease is gone.
  auto ids = worlds->world_ids();
  ASSERT_EQ(ids.size(), 1u);
  auto pushed = worlds->world(ids.front());
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->display_name, "Meadow");
  // One version means that the run pushed the world exactly once.
  EXPECT_EQ(pushed->versions.size(), 1u);
  EXPECT_FALSE(pushed->lease);
  EXPECT_LT(first_index("world-sync-progress"), first_index("instance-stopped"));
}

TEST_F(ModPlayTest, ClientExitingWithAnErrorIsReportedAsACrash) {
  // The SERVER side gives the run a server beside the client, so the crash's log tail can be
  // checked for lines of both. The client exits by itself with code 1 after a short delay.
  auto dir = add_instance("run-c", "gen-fabric-server", "fabric", "SERVER",
                          "TORV_FAKE_MODE=crash\nTORV_FAKE_CRASH_EXIT=1\nTORV_FAKE_DELAY_MS=300\n");
  // A report left by an earlier run is never the one sent.
  auto reports = dir / ".minecraft" / "crash-reports";
  fs::create_directories(reports);
  std::ofstream(reports / "crash-old.txt") << "---- Minecraft Crash Report ----\nDescription: Old crash\n";
  // The file has only just been written, so its time is set back by a day; with a fresh time it
  // could pass for a report of this run.
  fs::last_write_time(reports / "crash-old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24));

  auto r = testrun::play_mod(services(), "gen-fabric-server");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(stopped("run-c"));
  auto errors = events().named("launch-error");
  ASSERT_EQ(errors.size(), 1u);
  auto error = json::parse(errors.front().payload);
  EXPECT_EQ(error["raw"], "Minecraft exited with exit code: 1");
  EXPECT_EQ(error["explanation"], testrun::kModRunExitedExplanation);
  EXPECT_EQ(error["remediation"], testrun::kModRunExitedRemediation);

  auto crashes = events().named("crash-detected");
  ASSERT_EQ(crashes.size(), 1u);
  auto crash = json::parse(crashes.front().payload);
  EXPECT_EQ(crash["instance_id"], "run-c");
  EXPECT_EQ(crash["generation_id"], "gen-fabric-server");
  EXPECT_EQ(crash["prior_version"], 1);
  EXPECT_EQ(crash["mod_side"], "SERVER");
  EXPECT_NE(crash["log_tail"].get<std::string>().find("[client] Fake client starting\n"), std::string::npos);
  EXPECT_NE(crash["log_tail"].get<std::string>().find("[server] "), std::string::npos);
  ASSERT_TRUE(crash["crash_report_path"].is_string());
  // The name tells the reports apart: the planted one is crash-old.txt and does not contain
  // "-client.txt". The description below confirms it from the content.
  EXPECT_NE(crash["crash_report_path"].get<std::string>().find("-client.txt"), std::string::npos);
  EXPECT_EQ(crash["crash_summary"]["description"], "Fake crash requested");
  EXPECT_TRUE(crash["friendly_code"].is_null());
  auto names = world->analytics_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "game_crashed"), names.end());

  // The crash is told first; the server is stopped after it; instance-stopped comes last.
  EXPECT_LT(first_index("launch-error"), first_index("crash-detected"));
  // Nobody asked for this server to stop, so the line shows that the client's crash ended it.
  EXPECT_TRUE(server_logged("Stopping the server"));
  EXPECT_LT(first_index("crash-detected"), first_index("instance-stopped"));
  EXPECT_EQ(status_of("run-c"), run::InstanceStatus::Stopped);
}

TEST_F(ModPlayTest, ClientThatCannotStartStopsTheReadyServer) {
  auto dir = add_instance("run-f", "gen-fabric-server", "fabric", "SERVER", "");
  // The server takes a moment to get ready; meanwhile the client's game folder becomes a file.
  fs::create_directories(dir / "server");
  // The delay holds the launch in its server-wait step for 1.5 seconds, which leaves the test time
  // to swap the folder before the client is started.
  std::ofstream(dir / "server" / "torv-fake-server.env") << "TORV_FAKE_SERVER_DELAY_MS=1500\n";
  auto svc = services();
  // play_mod blocks while the server gets ready, so it runs on another thread. `svc` is captured
  // by reference and declared first: if an assertion leaves the test early, the future's
  // destructor waits for the call before `svc` goes away.
  auto launch = std::async(std::launch::async, [&] { return testrun::play_mod(svc, "gen-fabric-server"); });
  ASSERT_TRUE(LaunchWorld::eventually([&] {
    auto steps = world->progress_steps();
    return std::find(steps.begin(), steps.end(), "server-wait") != steps.end();
  }));
  // The rename frees the name .minecraft for a plain file, so the client cannot be started with it
  // as its folder.
  fs::rename(dir / ".minecraft", dir / "game-moved");
  std::ofstream(dir / ".minecraft") << "not a folder";

  // The result itself marks the end here. `stopped` would wait its full 60 seconds, since a launch
  // that fails this way sends no instance-stopped.
  auto r = launch.get();
  ASSERT_FALSE(r);
  // rfind with position 0 is a starts-with test; the reason after the prefix is left open.
  EXPECT_EQ(r.error().display().rfind("Launch error: Failed to spawn Minecraft: ", 0), 0u) << r.error().display();
  EXPECT_EQ(events().named("launch-error").size(), 1u);
  // The server was told to stop before the launch gave up, and nothing of the run is left.
  EXPECT_TRUE(server_logged("Stopping the server"));
  EXPECT_FALSE(state().test_runs.consoles->contains("run-f"));
  EXPECT_FALSE(state().runs->contains("run-f"));
  EXPECT_TRUE(events().named("instance-stopped").empty());
  // The row is expected to stay at Launching, as no client ever ran that could bring it to Running
  // or Stopped.
  EXPECT_EQ(status_of("run-f"), run::InstanceStatus::Launching);
}

TEST_F(ModPlayTest, ExitStatusDecidesWhetherTheRunCrashed) {
  // `raw` serves twice: its presence says whether launch-error and crash-detected are expected,
  // its text is the message. "exit:3" thus expects one event of each kind, "exit:0" none.
  struct Case {
    const char* mode;
    std::optional<std::string> raw;  // of the launch-error; none: no crash
  } cases[] = {
      {"exit:0", std::nullopt},
      {"exit:3", "Minecraft exited with exit code: 3"},
      // Nobody asked for this stop: a death by signal is a crash.
      {"signal:9", "Minecraft exited with signal: 9"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    events().clear();
    const std::string id = "exit-" + std::to_string(++n);
    add_instance(id, "gen-fabric-client", "fabric", "CLIENT", std::string("TORV_FAKE_MODE=") + c.mode + "\n");
    auto r = testrun::play_mod(services(), "gen-fabric-client");
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(stopped(id));
    auto errors = events().named("launch-error");
    EXPECT_EQ(events().named("crash-detected").size(), c.raw ? 1u : 0u);
    ASSERT_EQ(errors.size(), c.raw ? 1u : 0u);
    if (c.raw) {
      EXPECT_EQ(json::parse(errors.front().payload)["raw"], *c.raw);
    }
    // A crashed run ends as Stopped as well; the difference shows in the events, not in the
    // status.
    EXPECT_EQ(status_of(id), run::InstanceStatus::Stopped);
    // The next play of the generation takes the newest instance; this one is done.
    ASSERT_TRUE(state().db->with([&](state::Connection& db) {
      return db.execute("UPDATE instance SET generation_id = 'played' WHERE id = ?1", id);
    }));
  }
}

TEST_F(ModPlayTest, LocalApiPlaysListsAndStopsARun) {
  ApiFixture api{world->app->shared()};
  add_instance("run-api", "gen-fabric-client", "fabric", "CLIENT", "TORV_FAKE_MODE=hang\n");
  auto res = api.authed("POST", "/v1/instances/by-generation/gen-fabric-client/play");
  ASSERT_EQ(res.status, 200) << res.body;
  // The body is compared as text, so a further field or other spacing would fail.
  EXPECT_EQ(res.body, R"({"instance_id":"run-api"})");
  EXPECT_EQ(api.authed("GET", "/v1/runs").body, R"(["run-api"])");
  // The window's door meets the same run.
  EXPECT_EQ(world->app->call("play_mod", R"({"generationId":"gen-fabric-client"})"),
            "err:This mod is already running. Stop it first.");
  // The answer only confirms the request. The run ends later, so the list is read again after
  // `stopped`.
  EXPECT_EQ(api.authed("POST", "/v1/runs/run-api/stop").status, 204);
  ASSERT_TRUE(stopped("run-api"));
  EXPECT_EQ(api.authed("GET", "/v1/runs").body, "[]");

  struct Case {
    const char* generation;
    int status;
    std::string message;
  } cases[] = {
      {"gen-unknown", 404, "Mod gen-unknown not found"},
      {"gen-other-game", 400, "Only Minecraft mods can be launched in Torv right now."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    auto out = api.authed("POST", std::string("/v1/instances/by-generation/") + c.generation + "/play");
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(json::parse(out.body)["error"]["message"], c.message);
  }

  // A world leased by another device: the conflict event, and the route answers 400.
  auto saves = world->app->data_dir() / "instances" / "run-api" / ".minecraft" / "saves" / "Meadow";
  // The run above had no world setting, so the save is made by hand for the scan to find.
  fs::create_directories(saves);
  std::ofstream(saves / "level.dat") << "lvl";
  // The scan supplies the world's id, which the cloud copy must share for its lease to apply to
  // this save. front() relies on run-api being the one instance the test has added.
  auto rows = sync::scan_local_worlds(*state().db, [&] {
    auto all = state().db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
    return all->front();
  }());
  ASSERT_TRUE(rows && rows->size() == 1u);
  const std::string world_id = rows->front().id;
  // Seeded under the scanned id, then leased to a device other than this one, so that the next
  // play runs into the conflict.
  worlds->seed_world(world_id, "Meadow", "zip", fakes::FakeWorlds::manifest_for("Meadow", "Meadow"));
  worlds->set_lease(world_id, fakes::FakeWorlds::Lease{"other-device", "Laptop", 4'000'000'000});
  // Clears what the earlier run recorded, so the count of one below belongs to the refused launch.
  events().clear();
  auto conflict = api.authed("POST", "/v1/instances/by-generation/gen-fabric-client/play");
  EXPECT_EQ(conflict.status, 400);
  EXPECT_EQ(json::parse(conflict.body)["error"]["message"],
            "World \"Meadow\" is currently being played on another device");
  EXPECT_EQ(events().named("world-sync-conflict").size(), 1u);
}

}  // namespace
}  // namespace torv::testing
