// Running games through the commands and the local API, instance records and deletion.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/src/app_state.hpp"
#include "core/instance/directory.hpp"
#include "core/instance/store.hpp"
#include "core/launch/command_line.hpp"
#include "core/launch/watcher.hpp"
#include "core/state/db.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/test_db.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace std::chrono_literals;

namespace {

// Polls up to 1500 times with 10 ms between, so it gives up after roughly 15 seconds. The
// condition is checked before the first sleep, which makes an already true one return at once.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Starts a hanging fake game under `id` with its watcher, as a launch does.
void start_hanging_game(app::AppState& s, const torv::testing::JavaFixtures& fx, const fs::path& root,
                        const std::string& id) {
  // No version arguments, token or natives are filled in, as the runs below are only listed and
  // stopped.
  launch::GameLaunchSpec spec;
  spec.java_path = fx.java.string();
  spec.mc_version = "1.20.1";
  spec.main_class = torv::testing::JavaFixtures::kClientMainClass;
  spec.classpath = launch::build_classpath({}, {fx.library_jar()}, fx.client_jar());
  spec.game_dir = (root / id).string();
  spec.memory_mb = 256;
  // Unlike a full game setup, no native file is copied into this folder, so the client is told to
  // be lenient about its checks and then stays alive until it is stopped.
  spec.overrides.env = {{"TORV_FAKE_MODE", "hang"}, {"TORV_FAKE_CHECKS", "lenient"}};
  // The id is reserved before the process exists, and attach then fills the reservation with the
  // stop token and pid. Doing it the other way round would leave a started game with no claim on
  // its id if the reservation were refused.
  auto reservation = s.runs->reserve_launch(id);
  ASSERT_TRUE(reservation);
  auto child = launch::build_launch_command(spec);
  ASSERT_TRUE(child) << child.error().display();
  runtime::CancellationToken stop;
  auto handle = reservation->attach(stop, child->pid());
  launch::ProfileRunWatch w;
  w.profile_id = id;
  // The same token was given to attach, which is what links the two sides: a stop requested
  // through the run registry is seen by the watcher that holds the process.
  w.stop = stop;
  w.handle = handle;
  w.runs = s.runs;
  w.db = s.db;
  w.analytics = s.telemetry.queue;
  w.reporter = launch::Reporter{s.events, nullptr};
  // A short poll keeps the time between a stop request and the end of the game small.
  w.poll = 5ms;
  // The process moves into the watcher, which from here on owns it and sees it to its end; child
  // and w must not be used afterwards.
  launch::spawn_profile_run_watcher(*s.rt, std::move(*child), std::move(w));
}

}  // namespace

TEST(RunsCommands, ListAndStopThroughCommandsAndRoutes) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  torv::testing::TestApp app;
  torv::testing::TempDir games;
  torv::testing::ApiFixture api(app.shared());
  EXPECT_EQ(app.call("get_running_instances"), "ok:[]");
  EXPECT_EQ(api.authed("GET", "/v1/runs").body, "[]");

  start_hanging_game(app.state(), fx, games.path(), "game-a");
  start_hanging_game(app.state(), fx, games.path(), "game-b");
  auto listed = app.call("get_running_instances");
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  // Replies from commands carry an "ok:" or "err:" prefix, and three characters are cut to get at
  // the JSON.
  auto ids = nlohmann::json::parse(listed.substr(3)).get<std::vector<std::string>>();
  // Sorted first, so the test does not rely on the order in which runs are listed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"game-a", "game-b"}));
  auto route_ids = nlohmann::json::parse(api.authed("GET", "/v1/runs").body).get<std::vector<std::string>>();
  EXPECT_EQ(route_ids.size(), 2u);
  // The same route without credentials is refused, even though it only reads.
  EXPECT_EQ(api.get("/v1/runs").status, 401);

  // Stop one by the command, one by the route; unknown ids succeed and do nothing.
  EXPECT_EQ(app.call("stop_instance", R"({"instanceId":"game-a"})"), "ok:null");
  EXPECT_EQ(app.call("stop_instance", R"({"instanceId":"nobody"})"), "ok:null");
  auto stopped = api.authed("POST", "/v1/runs/game-b/stop");
  EXPECT_EQ(stopped.status, 204);
  EXPECT_EQ(stopped.body, "");
  EXPECT_EQ(api.authed("POST", "/v1/runs/nobody/stop").status, 204);
  // An unknown id is fine, but a call with no id at all is an error.
  EXPECT_TRUE(app.call("stop_instance", "{}").starts_with("err:"));

  // Stopping only asks; the games end later, so the test waits for both events. The empty lists
  // checked right after require that a run is out of the registry by the time its event is sent.
  ASSERT_TRUE(wait_until([&] { return app.events().named(launch::kInstanceStoppedEvent).size() == 2; }));
  // A game ended on request must not be reported as a failed launch, whatever its exit status.
  EXPECT_TRUE(app.events().named("launch-error").empty());
  EXPECT_EQ(app.call("get_running_instances"), "ok:[]");
  EXPECT_EQ(api.authed("GET", "/v1/runs").body, "[]");
}

namespace {

// Record with fixed contents apart from id and folder, so two records of one id differ only where
// a test changes them.
instance::InstanceRecord record(const std::string& id, const std::string& dir) {
  instance::InstanceRecord r;
  r.id = id;
  r.name = "Mod";
  r.generation_id = "gen-1";
  r.mod_version = 3;
  r.mc_version = "1.20.1";
  r.loader = instance::ServerKind::NeoForge;
  r.mod_name = "Mod";
  r.instance_dir = dir;
  r.status = run::InstanceStatus::Provisioning;
  return r;
}

}  // namespace

TEST(InstanceDelete, RefusedWhileRunningAndConfinedToInstances) {
  torv::testing::TestApp app;
  torv::testing::ApiFixture api(app.shared());
  auto& s = app.state();
  const fs::path dir = instance::instance_dir_path(s.data_dir, "inst-1");
  fs::create_directories(instance::instance_game_dir(dir) / "mods");
  torv::testing::write_file(instance::instance_game_dir(dir) / "mods" / "mod.jar", "jar");
  torv::testing::TempDir outside;
  torv::testing::write_file(outside.path() / "keep.txt", "keep");
  // Two rows with different folders: inst-1 where the application would put it, inst-2 in an
  // unrelated directory. The first failing write ends the callback with its error.
  ASSERT_TRUE(s.db->with([&](state::Connection& c) -> Result<void> {
    TORV_TRY_VOID(instance::upsert_instance(c, record("inst-1", dir.string())));
    return instance::upsert_instance(c, record("inst-2", outside.path().string()));
  }));

  runtime::CancellationToken stop;
  // No process is needed here: an entry in the registry alone is enough to block the delete. The
  // command must refuse before it touches any file, which the check on mod.jar confirms.
  ASSERT_TRUE(s.runs->register_run("inst-1", stop));
  EXPECT_EQ(app.call("delete_instance", R"({"instanceId":"inst-1"})"), "err:Stop this instance before deleting it.");
  EXPECT_TRUE(fs::exists(dir / ".minecraft" / "mods" / "mod.jar"));
  s.runs->remove_run("inst-1");
  {  // another delete of it is under way: the loser hears the instance is gone
    // The reservation lasts until the end of this block. If it were still held further down, the
    // real delete of inst-1 would also answer "not found".
    auto deleting = s.runs->reserve_delete("inst-1");
    ASSERT_TRUE(deleting);
    EXPECT_EQ(app.call("delete_instance", R"({"instanceId":"inst-1"})"), "err:Instance inst-1 not found");
  }

  // Ids are compared exactly, so a different case does not reach inst-1.
  EXPECT_EQ(app.call("delete_instance", R"({"instanceId":"INST-1"})"), "err:Instance INST-1 not found");
  auto missing = api.authed("DELETE", "/v1/instances/nope");
  EXPECT_EQ(missing.status, 404);
  // With no run and no reservation left, both the row and the folder go.
  EXPECT_EQ(app.call("delete_instance", R"({"instanceId":"inst-1"})"), "ok:null");
  EXPECT_FALSE(fs::exists(dir));
  // A stored folder outside <data>/instances loses its row but stays on disk.
  auto del = api.authed("DELETE", "/v1/instances/inst-2");
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
  auto rows = s.db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST(InstanceStore, RecordsKindsAndNames) {
  auto db = torv::testing::migrated_database();
  auto r = record("a", "/data/instances/a");
  ASSERT_TRUE(db->with([&](state::Connection& c) -> Result<void> {
    TORV_TRY_VOID(instance::upsert_instance(c, r));
    auto other = record("a", "/elsewhere");
    other.name = "Other";
    other.status = run::InstanceStatus::Stopped;
    // The name "Other" and the folder "/elsewhere" are discarded. The first row read back below
    // still has "Mod" and /data/instances/a, but its status is now stopped.
    TORV_TRY_VOID(instance::upsert_instance(c, other));  // only the status changes
    // Updating an id that has no row succeeds without doing anything; an error here would end the
    // callback early and fail the test.
    TORV_TRY_VOID(instance::set_instance_status(c, "missing", run::InstanceStatus::Ready));
    TORV_TRY_VOID(instance::upsert_instance(c, record("b", "/data/instances/b")));
    // Plain SQL gets past the typed interface and stores texts it would not write: no kind is
    // called "forge", and statuses are lower case. The old updated_at goes with b being expected
    // second in the list.
    TORV_TRY_VOID(c.execute("UPDATE instance SET loader = 'forge', status = 'Running', updated_at = 1 WHERE id = 'b'"));
    return {};
  }));
  auto rows = db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  // The whole text is compared, so key order, lower-case kinds and explicit nulls for unset fields
  // are all fixed.
  EXPECT_EQ(instance::write_instance_record((*rows)[0]),
            R"({"id":"a","name":"Mod","generation_id":"gen-1","mod_version":3,"mc_version":"1.20.1",)"
            R"("loader":"neoforge","loader_version":null,"mod_name":"Mod","mod_side":null,)"
            R"("instance_dir":"/data/instances/a","status":"stopped","last_played_at":null,"play_time_secs":0,)"
            R"("java_version":null})");
  // Unknown stored texts do not fail the list: the loader reads as Fabric and the status as
  // Created.
  EXPECT_EQ((*rows)[1].loader, instance::ServerKind::Fabric);
  EXPECT_EQ((*rows)[1].status, run::InstanceStatus::Created);
  // A row of the same folder cannot be added; a mod_version beyond 32 bits fails the list.
  EXPECT_FALSE(
      db->with([](state::Connection& c) { return instance::upsert_instance(c, record("c", "/data/instances/a")); }));
  // 3000000000 would fit an unsigned 32-bit number but is above the signed limit of 2147483647.
  // Unlike an unknown loader, this has no fallback, and the one bad row fails the whole list, row
  // a included.
  ASSERT_TRUE(db->with(
      [](state::Connection& c) { return c.execute("UPDATE instance SET mod_version = 3000000000 WHERE id = 'b'"); }));
  auto bad = db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Database);

  // Parsing is strict where reading a row is lenient: case and blanks count, and "forge", which a
  // stored row turns into Fabric, is an error here. The message repeats the text exactly as given.
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"paper", true}, {"neoforge", true}, {"Paper", false}, {" paper", false}, {"", false}, {"forge", false}}) {
    auto k = instance::parse_server_kind(text);
    EXPECT_EQ(bool(k), ok) << text;
    if (!ok) {
      EXPECT_EQ(k.error().display(), "Instance error: Unknown loader: " + text);
    }
  }
  // The name is the form that is stored and parsed; the display form is for people and would be
  // refused by the parser, as "Paper" is above.
  EXPECT_EQ(instance::server_kind_name(instance::ServerKind::Spigot), "spigot");
  EXPECT_EQ(instance::server_kind_display(instance::ServerKind::Spigot), "Spigot");
  // Only a single plain file name may pass, so that joining it to a folder cannot lead out of it.
  // Backslashes and drive prefixes are refused on every platform, not just where they act as path
  // syntax.
  for (std::string bad_name : {"", ".", "..", "../x.jar", "a/b.jar", "a\\b.jar", "C:x.jar", "/x.jar"})
    EXPECT_FALSE(instance::validate_mod_filename(bad_name)) << bad_name;
  // An accepted name comes back unchanged; nothing is trimmed or rewritten.
  EXPECT_EQ(instance::validate_mod_filename("mod-1.0.jar").value(), "mod-1.0.jar");
}
