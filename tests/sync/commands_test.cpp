// The world-sync commands and routes on a whole application state, against the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/auth/quillory.hpp"
#include "core/state/settings.hpp"
#include "core/sync/local.hpp"
#include "core/sync/scan.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_app.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;
using fakes::ScriptedReply;

namespace {

// The label route answers 415 when a JSON body comes without this header, so requests with a body
// pass it.
const net::Headers kJson = {{"Content-Type", "application/json"}};
// Commands return this text behind `err:`, while the routes put the same text in the message of a
// `bad_request` error.
const std::string kSignedOut = "Not signed in to Quillory. Please sign in again.";

// Runs the whole application against a fake platform, so one state can be driven both through
// commands (`call`) and through HTTP routes (`api`). Members are destroyed in reverse order: the
// API fixture goes before the application it was built on, and both go before the platform.
struct SyncApp : ::testing::Test {
  fakes::FakePlatform platform;
  fakes::FakeWorlds worlds{platform};
  std::unique_ptr<torv::testing::TestApp> app;
  std::unique_ptr<torv::testing::ApiFixture> api;

  // The platform starts before the application is built, because the config callback reads the
  // platform's base URL. The API fixture comes last, since it needs the application's shared
  // state.
  void SetUp() override {
    platform.start();
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) { c.api_base_url = platform.base_url(); });
    api = std::make_unique<torv::testing::ApiFixture>(app->shared());
  }
  // Stores an account straight in the database and the secret store, without any sign-in exchange.
  // The ASSERT returns only from this helper: a failed save marks the test as failed, but the test
  // body carries on.
  void sign_in() {
    auth::QuilloryAccount a{"user-1", "u@example.test", std::nullopt, "access-1", std::nullopt, 4'000'000'000};
    ASSERT_TRUE(app->state().db->with(
        [&](state::Connection& c) { return auth::save_quillory_account(c, *app->state().secrets, a); }));
  }
  // Records the instance in the database only; no folder is made here, which leaves a test free to
  // create worlds under it or to put a file in their place. EXPECT is used because ASSERT cannot
  // appear in a function that returns a value.
  instance::InstanceRecord add_instance(const std::string& id) {
    auto r = make_instance(id, app->data_dir() / "instances" / id);
    EXPECT_TRUE(app->state().db->with([&](state::Connection& c) { return instance::upsert_instance(c, r); }));
    return r;
  }
  // The answer is one string, either `ok:` followed by JSON or `err:` followed by the error text.
  // That is why the tests cut it with `substr(3)` for a result and `substr(4)` for an error.
  std::string call(const std::string& name, const std::string& args = "{}") { return app->call(name, args); }
};

}  // namespace

TEST_F(SyncApp, DeviceAndSwitch) {
  // The ordered variant keeps the keys as they arrived, so `dump()` can be compared with later
  // answers character by character. Plain `nlohmann::json` sorts keys and would put
  // `cloud_sync_enabled` before `device_id`.
  auto first = nlohmann::ordered_json::parse(call("get_sync_device").substr(3));
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(first["device_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(first["cloud_sync_enabled"], true);
  EXPECT_EQ(call("get_sync_device"), "ok:" + first.dump());
  auto r = api->authed("GET", "/v1/sync/device");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, first.dump());  // device_id, device_label, cloud_sync_enabled in this order

  // Both setters answer null; the read that follows shows their effect and that the device id
  // stayed as it was.
  EXPECT_EQ(call("set_sync_device_label", R"({"label":"Desk"})"), "ok:null");
  EXPECT_EQ(call("set_cloud_sync_enabled", R"({"enabled":false})"), "ok:null");
  EXPECT_EQ(call("get_sync_device"), R"(ok:{"device_id":")" + first["device_id"].get<std::string>() +
                                         R"(","device_label":"Desk","cloud_sync_enabled":false})");
  EXPECT_EQ(
      call("set_cloud_sync_enabled", R"({"enabled":"no"})"),
      R"(err:invalid args `enabled` for command `set_cloud_sync_enabled`: invalid type: string "no", expected a boolean)");

  struct Case {
    std::string path;
    net::Headers headers;
    std::string body;
    int status;
  };
  // The rows run in order on one state. JSON that parses but does not fit gives 422, including a
  // repeated key; broken JSON gives 400 and a missing content type 415. Unknown keys are ignored,
  // and an array fills the fields by position, so the second row stores the label "Array".
  for (const auto& c : std::vector<Case>{{"/v1/sync/device/label", kJson, R"({"label":"Box","extra":1})", 204},
                                         {"/v1/sync/device/label", kJson, R"(["Array"])", 204},
                                         {"/v1/sync/device/label", kJson, "{}", 422},
                                         {"/v1/sync/device/label", kJson, R"({"label":5})", 422},
                                         {"/v1/sync/device/label", kJson, R"({"label":"a","label":"b"})", 422},
                                         {"/v1/sync/device/label", {}, R"({"label":"x"})", 415},
                                         {"/v1/sync/device/label", kJson, "{", 400},
                                         {"/v1/sync/cloud-enabled", kJson, R"({"enabled":"true"})", 422},
                                         {"/v1/sync/cloud-enabled", kJson, R"({"enabled":true})", 204}})
    EXPECT_EQ(api->authed("PUT", c.path, c.headers, c.body).status, c.status) << c.path << " " << c.body;
  // A bare string is valid JSON, so this is a 422 about the shape of the body and not a 400 about
  // its syntax.
  auto wrong = api->authed("PUT", "/v1/sync/device/label", kJson, R"("just text")");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_NE(wrong.body.find("expected struct DeviceLabelBody"), std::string::npos) << wrong.body;
  // "Box" was replaced by "Array" in the second row, and the refused rows after it changed
  // nothing. The switch, turned off by command earlier, is on again from the last row.
  auto device = nlohmann::json::parse(api->authed("GET", "/v1/sync/device").body);
  EXPECT_EQ(device["device_label"], "Array");
  EXPECT_EQ(device["cloud_sync_enabled"], true);
  // `send` goes out without the credentials that `authed` adds, so a well-formed body still gets
  // 401.
  EXPECT_EQ(api->send("PUT", "/v1/sync/cloud-enabled", kJson, R"({"enabled":false})").status, 401);
}

TEST_F(SyncApp, LocalWorldListing) {
  auto inst = add_instance("i1");
  make_world(inst, "World");
  // The command and the route must give the same JSON text; only the `ok:` prefix differs.
  auto listed = call("list_local_worlds", R"({"instanceId":"i1"})");
  EXPECT_EQ(nlohmann::json::parse(listed.substr(3))[0]["folder_name"], "World");
  EXPECT_EQ(api->authed("GET", "/v1/instances/i1/local-worlds").body, listed.substr(3));
  // An unknown instance maps to 404 on the route, in contrast to the unreadable saves folder
  // below, which maps to 400.
  EXPECT_EQ(call("list_local_worlds", R"({"instanceId":"nope"})"), "err:Instance error: Instance nope not found");
  EXPECT_EQ(api->authed("GET", "/v1/instances/nope/local-worlds").status, 404);
  // A saves "folder" that is a file cannot be listed: a bad request, not a missing one.
  auto broken = add_instance("i2");
  write_file(sync::saves_dir(broken), "not a folder");
  auto r = api->authed("GET", "/v1/instances/i2/local-worlds");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Read saves dir: "), std::string::npos) << r.body;
}

TEST_F(SyncApp, NothingReachesThePlatformWithoutSignIn) {
  // Start-up made the device id (it is also the analytics install id); none of these changes it.
  const auto device_id =
      *app->state().db->with([](state::Connection& c) { return state::read_setting(c, "device_id"); });
  // The instance "none" does not exist either, yet the answer is the sign-in message, so that
  // check comes before the instance lookup. Once signed in, an unknown instance gets its own
  // error, as the push test shows.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_cloud_worlds", "{}"},
           {"acquire_world_lease", R"({"args":{"world_id":"w"}})"},
           {"take_over_world_lease", R"({"args":{"world_id":"w"}})"},
           {"release_world_lease", R"({"args":{"world_id":"w"}})"},
           {"sync_world_now", R"({"instanceId":"none","worldId":"none"})"},
           {"pull_cloud_world", R"({"args":{"world_id":"w","target_instance_id":"none"}})"}})
    EXPECT_EQ(call(name, args), "err:" + kSignedOut) << name;
  // Being signed out of the platform is a 400 here, not a 401; 401 is what the local API answers
  // to a request without its own credentials.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/sync/worlds/cloud"},
                                                        {"POST", "/v1/sync/worlds/w/lease"},
                                                        {"DELETE", "/v1/sync/worlds/w/lease"},
                                                        {"POST", "/v1/sync/worlds/w/lease/take-over"},
                                                        {"POST", "/v1/sync/worlds/w/push?instance_id=none"}}) {
    auto r = api->authed(method, path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, R"({"error":{"code":"bad_request","message":")" + kSignedOut + R"("}})") << path;
  }
  // Arguments are decoded before the sign-in check, so a missing field is reported even while
  // signed out.
  EXPECT_EQ(call("pull_cloud_world", R"({"args":{"world_id":"w"}})"),
            "err:invalid args `args` for command `pull_cloud_world`: missing field `target_instance_id`");
  EXPECT_EQ(*app->state().db->with([](state::Connection& c) { return state::read_setting(c, "device_id"); }),
            device_id);
  // The request log was not cleared since the platform started, so an empty log covers the
  // application's start-up as well as the calls above.
  EXPECT_TRUE(platform.server().requests().empty());
}

TEST_F(SyncApp, CloudListingAndLeases) {
  sign_in();
  worlds.seed_examples();
  auto listed = call("list_cloud_worlds");
  auto arr = nlohmann::json::parse(listed.substr(3));
  ASSERT_EQ(arr.size(), 2u);
  // The listing keeps the platform's order: alphabetically "cloud-canyon" would come first.
  EXPECT_EQ(arr[0]["world_id"], "cloud-meadow");
  EXPECT_EQ(arr[1]["world_id"], "cloud-canyon");
  EXPECT_EQ(api->authed("GET", "/v1/sync/worlds/cloud").body, listed.substr(3));

  // Leases need a local row to be recorded.
  auto inst = add_instance("i1");
  // The row takes the cloud world's id, because a lease row refers to a world row by that id. No
  // folder on disk is needed for this.
  ASSERT_TRUE(app->state().db->with([&](state::Connection& c) {
    sync::WorldRow w;
    w.id = "cloud-meadow";
    w.instance_id = "i1";
    w.folder_name = w.display_name = "Meadow";
    return sync::upsert_world(c, w);
  }));
  // The route tolerates a body it has no use for, and the later lease calls send none. Only the
  // start of the answer is compared, as the expiry time is not fixed by the test.
  auto granted = api->authed("POST", "/v1/sync/worlds/cloud-meadow/lease", kJson, R"({"ignored":true})");
  EXPECT_EQ(granted.status, 200);
  EXPECT_TRUE(granted.body.starts_with(R"({"acquired":true,"expires_at":)")) << granted.body;
  // Hands the lease to another device on the platform side. The refusal that follows is a normal
  // `ok:` result with `acquired` false: the outer expiry is null because nothing was granted, and
  // the holder carries its own.
  worlds.set_lease("cloud-meadow", fakes::FakeWorlds::Lease{"b7", "Laptop", 4'000'000'000});
  auto held = call("acquire_world_lease", R"({"args":{"world_id":"cloud-meadow"}})");
  EXPECT_EQ(held, R"(ok:{"acquired":false,"expires_at":null,"holder":{"device_id":"b7","device_label":"Laptop",)"
                  R"("expires_at":4000000000,"held_by_self":false}})");
  // Take-over wins at once, although the laptop's lease has not run out.
  auto taken = api->authed("POST", "/v1/sync/worlds/cloud-meadow/lease/take-over");
  EXPECT_EQ(taken.status, 200);
  EXPECT_TRUE(taken.body.starts_with(R"({"acquired":true,)")) << taken.body;
  // The route then releases the same lease a second time and still succeeds, so a repeated release
  // is not an error.
  EXPECT_EQ(call("release_world_lease", R"({"args":{"world_id":"cloud-meadow"}})"), "ok:null");
  EXPECT_EQ(api->authed("DELETE", "/v1/sync/worlds/cloud-meadow/lease").status, 204);
  // Neither the refused acquire nor the take-over raises a conflict event; the refusal is told
  // through the return value alone.
  EXPECT_TRUE(app->events().named("world-sync-conflict").empty());

  // A scripted reply replaces the fake's own answer for the named operation. The platform's 404
  // stays a 404 on the route, with its plain-text body carried in the message.
  worlds.script("acquire_lease", ScriptedReply{404, "missing", "text/plain"});
  auto missing = api->authed("POST", "/v1/sync/worlds/cloud-meadow/lease");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body,
            R"({"error":{"code":"not_found","message":"HTTP error: acquire_lease (404 Not Found): missing"}})");
  // A 200 with an empty body still fails, because the release answer is parsed as JSON.
  worlds.script("release_lease", ScriptedReply{200, "", "application/json"});
  auto empty = api->authed("DELETE", "/v1/sync/worlds/cloud-meadow/lease");
  EXPECT_EQ(empty.status, 400);
  EXPECT_NE(empty.body.find("HTTP error: release_lease parse: "), std::string::npos) << empty.body;
}

TEST_F(SyncApp, PushAndPullCommandsAndRoutes) {
  sign_in();
  auto inst = add_instance("i1");
  // Both ids are unknown here and the instance error wins, so the instance is looked up before the
  // world. The next call has a valid instance and reaches the world lookup.
  EXPECT_EQ(call("sync_world_now", R"({"instanceId":"nope","worldId":"nope"})"),
            "err:Instance error: Instance nope not found");
  EXPECT_EQ(call("sync_world_now", R"({"instanceId":"i1","worldId":"nope"})"), "err:World not found locally");
  EXPECT_EQ(api->authed("POST", "/v1/sync/worlds/nope/push?instance_id=i1").status, 404);
  // `instance_id` must appear exactly once: absent, replaced by another key and repeated all give
  // 400. The body is plain text here, not the JSON error object of the other failures.
  for (const char* query : {"", "?other=1", "?instance_id=i1&instance_id=i1"}) {
    auto r = api->authed("POST", std::string("/v1/sync/worlds/nope/push") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
  }
  // Pushes refused before a world was found report no progress.
  EXPECT_TRUE(app->events().named("world-sync-progress").empty());

  make_world(inst, "World");
  // Listing scans the saves folder and records a row for the world, which is where its id comes
  // from. A push needs that row, so the listing has to come first.
  const std::string id =
      nlohmann::json::parse(call("list_local_worlds", R"({"instanceId":"i1"})").substr(3))[0]["world_id"];
  // The first push creates version 1. Pushing the same files again returns the stored 1, not 2.
  EXPECT_EQ(call("sync_world_now", R"({"instanceId":"i1","worldId":")" + id + R"("})"), "ok:1");
  auto again = api->authed("POST", "/v1/sync/worlds/" + id + "/push?instance_id=i1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, R"({"new_version":1})");  // unchanged: the stored version

  // A commit the platform refuses: the command fails and the window's last report of the world is
  // the `error` phase with that failure's text.
  torv::testing::write_file(sync::saves_dir(inst) / "World/level.dat", "changed");
  // level.dat was rewritten just above because an unchanged world would only return its stored
  // version; with a change the push gets as far as the commit, which then fails.
  worlds.script("commit_world_upload", ScriptedReply{500, R"({"error":"down"})", "application/json"});
  // The successful push may have left reports, so they are dropped and `back()` below belongs to
  // the failing one.
  app->events().clear();
  const std::string failed = call("sync_world_now", R"({"instanceId":"i1","worldId":")" + id + R"("})");
  ASSERT_TRUE(failed.starts_with("err:")) << failed;
  auto reports = app->events().named("world-sync-progress");
  ASSERT_FALSE(reports.empty());
  auto last = nlohmann::json::parse(reports.back().payload);
  EXPECT_EQ(last.value("phase", ""), "error") << last.dump();
  // `substr(4)` cuts `err:`, so the window and the caller must see the same text. The null default
  // turns a missing message into a failed comparison instead of an exception.
  EXPECT_EQ(last.value("message", nlohmann::json()), nlohmann::json(failed.substr(4))) << last.dump();
  // Passing `nullopt` removes the scripted reply, and the fake answers this operation itself
  // again.
  worlds.script("commit_world_upload", std::nullopt);

  worlds.seed_examples();
  EXPECT_EQ(call("pull_cloud_world", R"({"args":{"world_id":"cloud-meadow","target_instance_id":"i1"}})"), "ok:null");
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Meadow/level.dat"), "meadow level");
  // The unknown key "x" is ignored, and success is a 204 with an empty body where the command
  // answers null.
  auto pulled = api->authed("POST", "/v1/sync/worlds/pull", kJson,
                            R"({"world_id":"cloud-canyon","target_instance_id":"i1","x":1})");
  EXPECT_EQ(pulled.status, 204);
  EXPECT_EQ(pulled.body, "");
  EXPECT_TRUE(fs::exists(sync::saves_dir(inst) / "Canyon/data/raids.dat"));
  // A missing field fails while the body is decoded (422); a well-formed request for an unknown
  // instance gets as far as the lookup (404).
  EXPECT_EQ(api->authed("POST", "/v1/sync/worlds/pull", kJson, R"({"world_id":"cloud-canyon"})").status, 422);
  EXPECT_EQ(
      api->authed("POST", "/v1/sync/worlds/pull", kJson, R"({"world_id":"cloud-canyon","target_instance_id":"nope"})")
          .status,
      404);
}

// Before its upload a push reads the world's current cloud version: one newer than the version
// this copy started from (another device pushed since) refuses the push before anything goes up,
// through the command and the route alike, and the window's last report of the world is the
// `error` phase with that text. Otherwise the upload follows the read.
TEST_F(SyncApp, APushOverANewerCloudVersionIsRefused) {
  sign_in();
  auto inst = add_instance("i1");
  worlds.seed_examples();
  // The pull records the cloud version this copy starts from, here 1; the push compares against
  // it.
  ASSERT_EQ(call("pull_cloud_world", R"({"args":{"world_id":"cloud-meadow","target_instance_id":"i1"}})"), "ok:null");
  torv::testing::write_file(sync::saves_dir(inst) / "Meadow/level.dat", "played here");
  const std::string newer = R"({"world_id":"cloud-meadow","current_version":2,"manifest":null,"download_url":")" +
                            platform.storage_url("elsewhere") +
                            R"(","size_bytes":1,"zip_sha256":"00","expires_in":60})";
  // Only the reply to `get_world` changes. The fake still holds a single version, which the later
  // checks rely on.
  worlds.script("get_world", ScriptedReply{200, newer, "application/json"});
  const std::string refused = "World \"Meadow\" was changed on another device; this copy was not uploaded";
  // Drops the traffic of the pull, so the request list below holds the pushes only.
  platform.server().clear_log();
  app->events().clear();
  EXPECT_EQ(call("sync_world_now", R"({"instanceId":"i1","worldId":"cloud-meadow"})"), "err:" + refused);
  auto last = nlohmann::json::parse(app->events().named("world-sync-progress").back().payload);
  EXPECT_EQ(last.value("phase", ""), "error") << last.dump();
  EXPECT_EQ(last.value("message", ""), refused) << last.dump();
  auto route = api->authed("POST", "/v1/sync/worlds/cloud-meadow/push?instance_id=i1");
  EXPECT_EQ(route.status, 400);
  // `dump()` returns the text with its inner quotes escaped and a quote at both ends. The literal
  // before it already has the opening quote, so `substr(1)` drops that one and keeps the closing
  // one.
  EXPECT_EQ(route.body, R"({"error":{"code":"bad_request","message":")" +
                            nlohmann::json(refused).dump().substr(1, std::string::npos) + "}}");
  std::vector<std::string> asked;
  for (const auto& r : platform.server().requests()) asked.push_back(r.method + " " + r.path);
  // One read for the command and one for the route, with no upload request after either.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"GET /api/torv/worlds/cloud-meadow", "GET /api/torv/worlds/cloud-meadow"}));
  EXPECT_EQ(worlds.world("cloud-meadow")->versions.size(), 1u);

  // The cloud at the version this copy started from: read, then uploaded and committed.
  worlds.script("get_world", std::nullopt);
  platform.server().clear_log();
  // With the script removed the fake reports version 1 again, equal to the copy's starting
  // version, so the push goes through and creates version 2.
  EXPECT_EQ(call("sync_world_now", R"({"instanceId":"i1","worldId":"cloud-meadow"})"), "ok:2");
  asked.clear();
  // Storage paths are shortened to a fixed text, so the comparison checks the order of requests
  // and not the name of the stored object.
  for (const auto& r : platform.server().requests())
    asked.push_back(r.method + " " + (r.path.starts_with("/storage/") ? std::string("/storage/...") : r.path));
  EXPECT_EQ(asked,
            (std::vector<std::string>{"GET /api/torv/worlds/cloud-meadow", "POST /api/torv/worlds/cloud-meadow/upload",
                                      "PUT /storage/...", "POST /api/torv/worlds/cloud-meadow/upload/commit"}));
}

// A pull the player asks for after another device pushed: a copy played here (its push refused)
// is kept beside the cloud's as a world of its own and the `complete` report names it; a copy
// untouched since its pull is simply replaced.
TEST_F(SyncApp, AnAskedPullKeepsTheCopyPlayedHere) {
  sign_in();
  struct Case {
    std::string world_id;
    bool played;
  };
  // Both cases share one application, so each has its own world id and instance, and therefore its
  // own saves folder.
  for (const Case& c : {Case{"cloud-played", true}, Case{"cloud-untouched", false}}) {
    SCOPED_TRACE(c.world_id);
    auto inst = add_instance("i-" + c.world_id);
    const std::string pull =
        R"({"args":{"world_id":")" + c.world_id + R"(","target_instance_id":")" + inst.id + R"("}})";
    const std::string manifest = fakes::FakeWorlds::manifest_for("Meadow", "Meadow");
    worlds.seed_world(c.world_id, "Meadow", torv::testing::utf8_flagged_zip({{"level.dat", "v1"}}), manifest);
    ASSERT_EQ(call("pull_cloud_world", pull), "ok:null");
    const fs::path saves = sync::saves_dir(inst);
    if (c.played) {
      write_file(saves / "Meadow/level.dat", "played here");
      // This file is in neither cloud archive. Finding it in the kept folder shows that the whole
      // local copy was preserved, not just level.dat.
      write_file(saves / "Meadow/d.txt", "D's play");
    }
    // Another device pushes version 2.
    worlds.seed_world(c.world_id, "Meadow", torv::testing::utf8_flagged_zip({{"level.dat", "A's play"}}), manifest, 2);
    if (c.played) {
      // The refused push must leave the played files in place, as the pull below has to find them.
      EXPECT_EQ(call("sync_world_now", R"({"instanceId":")" + inst.id + R"(","worldId":")" + c.world_id + R"("})"),
                "err:World \"Meadow\" was changed on another device; this copy was not uploaded");
    }

    // Without this, the reports of the first pull and of the refused push would be mixed with
    // those of the second pull.
    app->events().clear();
    ASSERT_EQ(call("pull_cloud_world", pull), "ok:null");
    EXPECT_EQ(read_file(saves / "Meadow/level.dat"), "A's play");
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(saves)) folders.push_back(e.path().filename().string());
    // Directory iteration has no fixed order. Sorted, "Meadow" comes before "Meadow (conflict
    // ...", because a prefix sorts first, so `folders[1]` is the kept copy.
    std::sort(folders.begin(), folders.end());
    auto complete = nlohmann::json::parse(app->events().named("world-sync-progress").back().payload);
    EXPECT_EQ(complete["phase"], "complete");
    // An untouched copy loses nothing by being replaced, so there is no second folder and the
    // report has no message.
    if (!c.played) {
      EXPECT_EQ(folders, std::vector<std::string>{"Meadow"});
      EXPECT_TRUE(complete["message"].is_null()) << complete.dump();
      continue;
    }
    ASSERT_EQ(folders.size(), 2u);
    const std::string& kept = folders[1];
    // Only the start of the name is fixed here; the full name found on disk must then appear in
    // the message.
    EXPECT_TRUE(kept.starts_with("Meadow (conflict ")) << kept;
    EXPECT_EQ(read_file(saves / kept / "level.dat"), "played here");
    EXPECT_EQ(read_file(saves / kept / "d.txt"), "D's play");
    EXPECT_EQ(complete["message"],
              "Changed on this device and on another: the cloud copy is in \"Meadow\", this "
              "device's copy in \"" +
                  kept + "\"");
  }
}
