// Pressing Play end to end on a fresh data directory: the Java runtime comes from the fake
// Adoptium, the game version from the fake game servers, and the fake game records how it was
// started. Launches go through the local API as a tool would make them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/auth/accounts.hpp"
#include "core/log/live.hpp"
#include "core/state/db.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"
#include "tests/profile/nbt_builder.hpp"
#include "tests/support/api_fixture.hpp"

namespace torv::testing {
namespace {

using nlohmann::json;

// Drives a launch from an HTTP request to the local API through to the end of the fake game, then
// checks what each side saw. A test adds an account, creates a profile whose environment tells the
// game how to behave, posts the launch and waits for the instance-stopped event before reading
// results. Those come from the game's record file, the event sink, the run registry, the analytics
// names and the request logs of the fake servers. The launch answers while the game is still
// running, so reading the record before that wait could find it absent or unfinished.
#define REQUIRE_FAKE_GAME()                                              \
  do {                                                                   \
    if (!java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built"; \
  } while (0)

class LaunchE2eTest : public ::testing::Test {
 protected:
  LaunchWorld world;
  // Built from the app inside world, so it has to be declared after it.
  ApiFixture api{world.app->shared()};

  std::string profile(const std::string& mode = "exit:0") {
    auto id = world.create_profile("E2E");
    // The memory value belongs to the profile and is expected in the game's arguments as
    // -Xmx1024m.
    world.set_overrides(id, {{"env_vars", "TORV_FAKE_MODE=" + mode}, {"memory_mb", 1024}});
    return id;
  }
  net::HttpResponse launch(const std::string& id) { return api.authed("POST", "/v1/profiles/" + id + "/launch"); }

  // "instance-stopped" is the watcher's last event: once it is there, everything before it is too.
  bool stopped(const std::string& id) {
    for (const auto& e : world.events().named("instance-stopped"))
      if (e.payload.find(id) != std::string::npos) return true;
    return false;
  }
  // A record that is missing or cut short parses to a discarded value and does not throw.
  json record(const std::string& id) {
    std::ifstream in(world.game_dir(id) / "client-record.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str(), nullptr, false);
  }
  // Stopping at i + 1 < size keeps a flag in last place from reading past the end, and copes with
  // an empty list. For ["--username", "Steve"] it gives "Steve"; without a match the marker shows
  // up in the failure text.
  static std::string arg_after(const json& argv, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == flag) return argv[i + 1];
    return "<absent>";
  }
  std::vector<std::string> launch_errors_codes() {
    std::vector<std::string> out;
    // An error without a code is listed as an empty string, so it still counts as an error.
    for (const auto& e : world.events().named("launch-error")) out.push_back(json::parse(e.payload).value("code", ""));
    return out;
  }
  // Progress steps without the counted download events.
  std::vector<std::string> named_steps() {
    std::vector<std::string> out;
    for (const auto& e : world.events().named("launch-progress")) {
      auto p = json::parse(e.payload);
      if (p["current"].is_null()) out.push_back(p["step"].get<std::string>() + " " + p["detail"].get<std::string>());
    }
    return out;
  }
};

TEST_F(LaunchE2eTest, OfflineLaunchStartsTheGameWithItsArgvAndRecordsTheExit) {
  // As a macro the skip returns from the test body itself; inside a helper function it would leave
  // only the helper.
  REQUIRE_FAKE_GAME();
  world.add_offline_account("Steve");
  auto id = profile();
  // Subscribed before the launch, so the game's first lines cannot go by unseen.
  auto live = world.state().log_tx->subscribe();
  world.events().clear();
  world.analytics_names();

  auto res = launch(id);
  ASSERT_EQ(res.status, 200) << res.body;
  // The run goes by the profile's id, which is why the same id serves for the registry and the
  // events below.
  EXPECT_EQ(json::parse(res.body), (json{{"run_id", id}}));
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));

  // The data directory is new, so the runtime has to be downloaded. A profile without a loader
  // goes from the libraries straight to the launch.
  EXPECT_EQ(named_steps(), (std::vector<std::string>{
                               "auth Checking Minecraft account...",
                               "auth Using offline profile Steve...",
                               "java Java 8 is required. Downloading it before launch...",
                               "java Java runtime ready.",
                               "preflight Running system checks...",
                               "manifest Fetching Minecraft " + world.mojang.version_id() + " info...",
                               "client Downloading Minecraft client...",
                               "assets Downloading game assets...",
                               "libraries Downloading libraries...",
                               "launch Starting Minecraft...",
                               "done Minecraft is running!",
                           }));
  EXPECT_TRUE(launch_errors_codes().empty());

  auto rec = record(id);
  ASSERT_FALSE(rec.is_discarded());
  const auto& argv = rec["argv"];
  EXPECT_EQ(arg_after(argv, "--username"), "Steve");
  // An offline account has no id from a server; the game gets one worked out from the player name.
  EXPECT_EQ(arg_after(argv, "--uuid"), auth::offline_player_uuid("Steve"));
  EXPECT_EQ(arg_after(argv, "--accessToken"), "fake-access-value1");
  EXPECT_EQ(arg_after(argv, "--version"), world.mojang.version_id());
  EXPECT_EQ(rec["library"], "torv-fake-library-1");
  // Libraries in version order, then the client jar, joined with ":".
  const std::string cp = rec["properties"]["java.class.path"];
  const auto cache = world.state().data_dir / "cache";
  const std::string client_jar =
      (cache / "versions" / world.mojang.version_id() / (world.mojang.version_id() + ".jar")).string();
  EXPECT_EQ(cp.substr(cp.size() - client_jar.size()), client_jar) << cp;
  EXPECT_EQ(cp.find((cache / "libraries" / world.mojang.class_path()[0].path).string() + ":"), 0u) << cp;
  // Comes from the 1024 MB that profile() set as an override.
  EXPECT_NE(std::find(rec["jvmArgs"].begin(), rec["jvmArgs"].end(), "-Xmx1024m"), rec["jvmArgs"].end());

  // The game's lines went out live under the run id. The output readers do not wait for the
  // watcher: they may hand on the last lines after the exit is recorded, so they are awaited.
  bool saw_start = false;
  // Each attempt empties the queue of what has arrived. saw_start lives outside the lambda, so a
  // match found in one attempt is not lost in the next, and results that are neither a line nor
  // empty are passed over.
  EXPECT_TRUE(LaunchWorld::eventually([&] {
    for (;;) {
      auto got = live->try_recv();
      if (std::holds_alternative<log::Empty>(got)) break;
      if (auto* l = std::get_if<log::LogLine>(&got))
        saw_start |= l->instance_id == id && l->line.find("Fake client starting") != std::string::npos;
    }
    return saw_start;
  }));

  // The exit is recorded: no registry entry, status stopped, both end events.
  EXPECT_FALSE(world.state().runs->contains(id));
  auto profiles = json::parse(world.app->call("list_profiles").substr(3));
  for (const auto& p : profiles)
    if (p["id"] == id) {
      EXPECT_EQ(p["status"], "stopped");
      EXPECT_FALSE(p["last_played_at"].is_null());
    }
  EXPECT_EQ(world.events().named("instance-stopped").size(), 1u);
  auto names = world.analytics_names();
  // One launch adds one name of each kind, and a game that leaves with 0 does not count as a
  // crash.
  EXPECT_EQ(std::count(names.begin(), names.end(), "play_clicked"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "game_launched"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "game_crashed"), 0);
}

TEST_F(LaunchE2eTest, RelaunchFetchesOnlyTheVersionMetadata) {
  REQUIRE_FAKE_GAME();
  world.add_offline_account();
  auto id = profile();
  ASSERT_EQ(launch(id).status, 200);
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  // The first run's instance-stopped event carries the same id and would end the second wait at
  // once.
  world.events().clear();
  // Both request logs are emptied between the launches, so what they hold later belongs to the
  // second one.
  world.mojang.server().clear_log();
  world.adoptium.server().clear_log();

  ASSERT_EQ(launch(id).status, 200);
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  std::vector<std::string> paths;
  for (const auto& r : world.mojang.server().requests())
    if (r.method == "GET") paths.push_back(r.path);
  // The order counts too: the manifest first, then the version's own JSON. The client jar,
  // libraries and assets are not asked for again.
  EXPECT_EQ(paths, (std::vector<std::string>{"/mc/game/version_manifest_v2.json", world.mojang.version_json_path()}));
  EXPECT_TRUE(world.adoptium.server().requests().empty());
  // The runtime installed by the first launch is used by name.
  auto details = world.progress_details();
  EXPECT_NE(std::find(details.begin(), details.end(), "Using Java 8 runtime..."), details.end());
}

TEST_F(LaunchE2eTest, CrashExitExplainsTheFailureAndCountsTheCrash) {
  REQUIRE_FAKE_GAME();
  world.add_offline_account();
  // In this mode the game prints a line the launcher recognises before it fails, so there is a
  // more telling cause than the exit code.
  auto id = profile("fail-line");
  world.analytics_names();
  ASSERT_EQ(launch(id).status, 200);
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  auto codes = launch_errors_codes();
  ASSERT_FALSE(codes.empty());
  // The first error is the one recognised in the game's output, not the bare exit.
  EXPECT_NE(codes.front(), "minecraft_exited");
  auto names = world.analytics_names();
  // There may be several launch errors for this run, but the crash is counted once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "game_crashed"), 1);
}

TEST_F(LaunchE2eTest, StopKillsTheGameWithoutAnError) {
  REQUIRE_FAKE_GAME();
  world.add_offline_account();
  // The game has to be alive for both the second launch and the stop; one that ended by itself
  // would make either check depend on timing.
  auto id = profile("hang");
  ASSERT_EQ(launch(id).status, 200);
  // Checked without waiting: by the time the launch is answered, the run must already be
  // registered.
  EXPECT_EQ(world.state().runs->running_ids(), std::vector<std::string>{id});
  // A second launch meets the guard.
  auto again = launch(id);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(json::parse(again.body)["error"]["message"], run::kAlreadyRunningMessage);
  // Leaves only events from the stop itself, so nothing from the two launches can affect the check
  // for errors.
  world.events().clear();

  // Asks through the registry, the same entry the running game's watcher looks after, and does not
  // kill the process directly.
  world.state().runs->request_run_stop(id);
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  EXPECT_TRUE(launch_errors_codes().empty());
  EXPECT_FALSE(world.state().runs->contains(id));
}

TEST_F(LaunchE2eTest, ExpiringMicrosoftTokenIsRenewedIntoArgvAndTheDatabase) {
  REQUIRE_FAKE_GAME();
  auth::MinecraftAccount a;
  a.id = "0123456789abcdef0123456789abcdef";
  a.username = "Alex";
  a.access_token = "mc-old-token";
  a.refresh_token = "ms-refresh-0";
  // Measured on the app's own clock, the one the launch goes by, so the 100 s left hold whatever
  // the system time is.
  a.token_expires_at = world.state().clock->unix_seconds() + 100;  // within the 300 s margin
  a.is_active = true;
  ASSERT_TRUE(world.state().db->with(
      [&](state::Connection& c) { return auth::insert_minecraft_account(c, *world.state().secrets, a); }));
  auto id = profile();
  world.events().clear();
  ASSERT_EQ(launch(id).status, 200);
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));

  auto details = world.progress_details();
  EXPECT_NE(std::find(details.begin(), details.end(), "Refreshing Minecraft session..."), details.end());
  EXPECT_NE(std::find(details.begin(), details.end(), "Minecraft session refreshed."), details.end());
  auto stored = world.state().db->with(
      [&](state::Connection& c) { return auth::get_active_minecraft_account(c, *world.state().secrets); });
  // The first test is for a database error and the second for having an active account at all.
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->access_token, "mc-old-token");
  // Together with the check above, this shows one new token in both places: the stored one differs
  // from the old, and the game got the stored one.
  EXPECT_EQ(arg_after(record(id)["argv"], "--accessToken"), (*stored)->access_token);
  // A signed-in account passes its own id, where an offline one passes an id made from the name.
  EXPECT_EQ(arg_after(record(id)["argv"], "--uuid"), (*stored)->id);
}

TEST_F(LaunchE2eTest, WorldByLevelNameAndHeapFromTheSettingReachTheGame) {
  REQUIRE_FAKE_GAME();
  world.add_offline_account();
  // Made without the profile() helper, whose 1024 MB override would hide the setting under test.
  auto id = world.create_profile("World");
  // The value is text with a leading plus sign; it must be read as 512 and reach the game as
  // -Xmx512m.
  ASSERT_EQ(world.app->call("set_setting", R"({"key":"allocated_ram_mb","value":"+512"})").rfind("ok:", 0), 0u);
  // The folder name differs from the level name on purpose, so the test can tell which of the two
  // was passed on.
  const auto save = world.game_dir(id) / "saves" / "survival-1";
  std::filesystem::create_directories(save);
  // A minimal level.dat: gzip-compressed, with a Data compound that holds only the level name and
  // is closed by an end tag.
  write_file(save / "level.dat",
             nbt::gzip(nbt::root(nbt::tag(10, "Data") + nbt::str_tag("LevelName", "My Survival") + nbt::kEnd)));

  // The name differs from "My Survival" in case and has outer spaces, so the match must ignore
  // both. The game then gets the folder, survival-1, and not the name that was asked for.
  auto res = api.authed("POST", "/v1/profiles/" + id + "/launch", {{"Content-Type", "application/json"}},
                        R"({"world_name":" my survival "})");
  ASSERT_EQ(res.status, 200) << res.body;
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  auto rec = record(id);
  EXPECT_EQ(arg_after(rec["argv"], "--quickPlaySingleplayer"), "survival-1");
  EXPECT_NE(std::find(rec["jvmArgs"].begin(), rec["jvmArgs"].end(), "-Xmx512m"), rec["jvmArgs"].end());
}

}  // namespace
}  // namespace torv::testing
