// Push, pull and the pre-launch step against the fake platform.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json/write.hpp"
#include "core/os/confine.hpp"
#include "core/state/settings.hpp"
#include "core/sync/device.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/local.hpp"
#include "core/sync/prelaunch.hpp"
#include "core/sync/pull.hpp"
#include "core/sync/scan.hpp"
#include "core/sync/zip.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/state/state_test_support.hpp"
#include "tests/support/processes.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;
using fakes::ScriptedReply;

namespace {

struct Transfers : ::testing::Test {
  SyncFixture f;
  sync::SyncServices s = f.services();
  instance::InstanceRecord inst = f.add_instance("i1");

  sync::WorldRow scanned(const std::string& folder) {
    auto rows = sync::scan_local_worlds(*f.db, inst);
    for (auto& w : *rows)
      if (w.folder_name == folder) return w;
    throw std::runtime_error("no world " + folder);
  }
  sync::WorldRow row(const std::string& id) {
    return **f.sql([&](state::Connection& c) { return sync::get_world_row(c, id); });
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& e : f.events.named("world-sync-progress")) {
      auto p = nlohmann::json::parse(e.payload);
      out.push_back(p["phase"].get<std::string>() + " " + std::to_string(p["bytes_done"].get<std::uint64_t>()) + "/" +
                    std::to_string(p["bytes_total"].get<std::uint64_t>()));
    }
    return out;
  }
  Result<std::optional<std::int32_t>> push(const sync::WorldRow& w) {
    return sync::push_world(s, f.token, inst, w, "dev-1", "Desk", sync::make_world_sync_progress_emitter(f.events));
  }
  Result<void> pull(const std::string& id, const instance::InstanceRecord& into, sync::PullOptions o = {}) {
    return sync::pull_world(s, f.token, id, into, sync::make_world_sync_progress_emitter(f.events), o);
  }
};

std::string sizes(std::uint64_t n, const char* phase, bool done) {
  return std::string(phase) + " " + (done ? std::to_string(n) : "0") + "/" + std::to_string(n);
}

}  // namespace

TEST_F(Transfers, PushUploadsCommitsAndSkipsUnchanged) {
  make_world(inst, "World", {{"level.dat", "lvl"}, {"region/r.0.0.mca", std::string(300, 'r')}});
  auto w = scanned("World");
  auto pushed = push(w);
  ASSERT_TRUE(pushed) << pushed.error().display();
  EXPECT_EQ(*pushed, 1);
  auto cloud = f.worlds.world(w.id);
  ASSERT_TRUE(cloud);
  const auto& v = cloud->versions.back();
  EXPECT_EQ(phases(),
            (std::vector<std::string>{"zipping 0/0", sizes(v.size_bytes, "uploading", false),
                                      sizes(v.size_bytes, "committing", true), sizes(v.size_bytes, "complete", true)}));
  auto stored = row(w.id);
  EXPECT_EQ(stored.cloud_version, 1);
  EXPECT_EQ(stored.last_pushed_zip_sha256, v.sha256);
  EXPECT_TRUE(stored.last_pushed_at);
  EXPECT_FALSE(fs::exists(sync::push_zip_path(s, w.id)));
  // The pre-signed PUT carries no token.
  for (const auto& r : f.platform.server().requests())
    if (r.method == "PUT") {
      EXPECT_EQ(r.headers.count("authorization"), 0u);
    }

  // The manifest: sorted keys, nulls written, whole-second UTC time.
  auto body = nlohmann::ordered_json::parse(*f.worlds.last_body("commit_world_upload"));
  EXPECT_EQ(body["manifest"].dump(),
            R"({"instance":{"generation_id":"gen-i1","loader":"fabric","loader_version":null,"mc_version":"1.21.1",)"
            R"("mod_version":4,"modrinth_mods":[]},"schema_version":1,"uploaded_at":"2027-01-15T08:00:00Z",)"
            R"("uploaded_from":{"device_id":"dev-1","device_label":"Desk"},"world":{"display_name":"World","id":")" +
                w.id + R"(","minecraft_level_name":"World"}})");
  EXPECT_EQ(body["version_number"], 1);
  auto request = nlohmann::ordered_json::parse(*f.worlds.last_body("request_world_upload"));
  EXPECT_EQ(request["loader_version"], nullptr);
  EXPECT_EQ(request["expected_zip_sha256"], v.sha256);

  // Unchanged: two events, no request, the stored version answered.
  f.events.clear();
  f.platform.server().clear_log();
  EXPECT_EQ(*push(row(w.id)), 1);
  EXPECT_EQ(phases(), (std::vector<std::string>{"zipping 0/0", sizes(v.size_bytes, "complete", true)}));
  EXPECT_EQ(nlohmann::json::parse(f.events.named("world-sync-progress").back().payload)["message"],
            "No changes since last push");
  EXPECT_TRUE(f.platform.server().requests().empty());

  // A stored digest in upper case is another digest: the world goes up again.
  std::string upper = *row(w.id).last_pushed_zip_sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(f.sql([&](state::Connection& c) {
    return c.execute("UPDATE world SET last_pushed_zip_sha256 = ?1 WHERE id = ?2", upper, w.id);
  }));
  EXPECT_EQ(*push(row(w.id)), 2);
}

TEST_F(Transfers, PushFailures) {
  sync::WorldRow w;
  w.id = "w-missing";
  w.instance_id = inst.id;
  w.folder_name = w.display_name = "Missing";
  auto missing = push(w);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Instance error: World folder " + (sync::saves_dir(inst) / "Missing").string() + " does not exist");
  EXPECT_TRUE(f.events.events().empty());

  make_world(inst, "World");
  auto real = scanned("World");
  f.platform.script_storage_reply(ScriptedReply{403, "denied", "text/plain"});
  auto denied = push(real);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(), "HTTP error: world zip PUT failed (403 Forbidden): denied");
  EXPECT_FALSE(fs::exists(sync::push_zip_path(s, real.id)));
  EXPECT_EQ(phases().size(), 2u);

  f.platform.script_storage_reply(std::nullopt);
  f.worlds.script("commit_world_upload", ScriptedReply{500, "down", "text/plain"});
  auto commit = push(real);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "HTTP error: commit_world_upload (500 Internal Server Error): down");
  // A failed push leaves no zip of a whole world behind in <data>/tmp.
  EXPECT_FALSE(fs::exists(sync::push_zip_path(s, real.id)));
  EXPECT_FALSE(row(real.id).cloud_version);

  // Packing that fails halfway through the folder removes what it wrote.
  f.worlds.script("commit_world_upload", std::nullopt);
  write_file(sync::saves_dir(inst) / "World" / "bad-\xff-name.dat", "x");
  auto packing = push(real);
  ASSERT_FALSE(packing);
  EXPECT_EQ(packing.error().display(), "Instance error: Non-UTF8 path in world folder");
  EXPECT_FALSE(fs::exists(sync::push_zip_path(s, real.id)));
}

// An upload whose answer stops after its headers ends at the client's low-speed limit with a
// text that says so, and the world is free again: a pull of it goes through.
TEST_F(Transfers, AStalledUploadEndsAndTheWorldCanBePulled) {
  f.worlds.seed_world("cloud-1", "Meadow", torv::testing::utf8_flagged_zip({{"level.dat", "cloud level"}}),
                      fakes::FakeWorlds::manifest_for("Meadow", "Meadow"));
  ASSERT_TRUE(pull("cloud-1", inst));
  write_file(sync::saves_dir(inst) / "Meadow/level.dat", "played here");
  s.platform.low_speed_window = std::chrono::seconds(1);
  ScriptedReply cut;
  cut.route_answers = true;
  cut.cut_in_half = true;
  f.platform.script("PUT", "^/storage/.*", cut);

  auto stalled = push(row("cloud-1"));
  ASSERT_FALSE(stalled);
  const std::string text = stalled.error().display();
  EXPECT_TRUE(text.starts_with("HTTP error: upload_world_zip send: error sending request for url (" +
                               f.platform.base_url() + "/storage/"))
      << text;
  EXPECT_TRUE(text.ends_with("): stalled (no data for 1s)")) << text;
  EXPECT_EQ(text.find("X-Signature"), std::string::npos) << text;
  EXPECT_EQ(row("cloud-1").cloud_version, 1);

  // The pull a person asks for then brings the cloud copy in and keeps the play that did not go
  // up beside it.
  f.platform.unscript("PUT", "^/storage/.*");
  auto pulled = sync::pull_world_keeping_changes(s, f.token, "cloud-1", inst, {});
  ASSERT_TRUE(pulled) << pulled.error().display();
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Meadow/level.dat"), "cloud level");
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Meadow (conflict 2027-01-15)/level.dat"), "played here");
}

// Two pushes of one world, the second with the row its caller read before the first ended (two
// "Sync now" in a row, a run's push beside one, another process on the same data folder): the
// first push's version is where this copy stands, not another device's.
TEST_F(Transfers, APushWithARowReadBeforeTheLastPushEndedIsNoConflict) {
  struct Case {
    const char* between;
    bool changed_again;
    std::int32_t version;
    std::size_t versions;
  };
  for (const Case& c : {Case{"nothing changed since", false, 2, 2}, Case{"changed again", true, 3, 3}}) {
    SCOPED_TRACE(c.between);
    const std::string folder = c.changed_again ? "Again" : "Same";
    make_world(inst, folder, {{"level.dat", "start"}});
    const auto first = scanned(folder);
    ASSERT_EQ(*push(first), 1);
    const sync::WorldRow stale = row(first.id);
    write_file(sync::saves_dir(inst) / folder / "level.dat", "played");
    ASSERT_EQ(*push(row(first.id)), 2);
    if (c.changed_again) write_file(sync::saves_dir(inst) / folder / "level.dat", "played more");

    auto pushed = push(stale);
    ASSERT_TRUE(pushed) << pushed.error().display();
    EXPECT_EQ(*pushed, c.version);
    EXPECT_EQ(f.worlds.world(first.id)->versions.size(), c.versions);
    EXPECT_EQ(row(first.id).cloud_version, c.version);
  }
}

// A commit whose answer is lost leaves the platform holding this device's zip as its current
// version while the row is a version behind: the next push of the same copy records that version
// as its own and succeeds, uploading nothing, where it would otherwise take it for another
// device's and refuse.
TEST_F(Transfers, APushWhoseCommitAnswerWasLostIsTakenAsThisDevicesOwn) {
  make_world(inst, "World", {{"level.dat", "start"}});
  const auto w = scanned("World");
  ASSERT_EQ(*push(w), 1);
  write_file(sync::saves_dir(inst) / "World/level.dat", "played");
  ScriptedReply lost;
  lost.route_answers = true;
  lost.cut_in_half = true;
  f.platform.script("POST", "^/api/torv/worlds/.*/upload/commit$", lost);
  s.platform.low_speed_window = std::chrono::seconds(1);
  ASSERT_FALSE(push(row(w.id)));
  ASSERT_EQ(f.worlds.world(w.id)->versions.size(), 2u);
  EXPECT_EQ(row(w.id).cloud_version, 1);

  f.platform.unscript("POST", "^/api/torv/worlds/.*/upload/commit$");
  f.events.clear();
  auto again = push(row(w.id));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, 2);
  EXPECT_EQ(f.worlds.world(w.id)->versions.size(), 2u);
  const auto stored = row(w.id);
  EXPECT_EQ(stored.cloud_version, 2);
  EXPECT_EQ(stored.last_pushed_zip_sha256, f.worlds.world(w.id)->versions.back().sha256);
  EXPECT_EQ(nlohmann::json::parse(f.events.named("world-sync-progress").back().payload)["phase"], "complete");
  // Recorded as pushed: the same copy is unchanged from now on.
  f.platform.server().clear_log();
  EXPECT_EQ(*push(row(w.id)), 2);
  EXPECT_TRUE(f.platform.server().requests().empty());
}

TEST_F(Transfers, CommitCarriesTheGrantsVersionAndTheRowTakesTheAnswers) {
  make_world(inst, "World");
  auto w = scanned("World");
  nlohmann::json grant = {{"upload_url", f.platform.storage_url("grant-key")},
                          {"version_number", 7},
                          {"r2_key", "grant-key"},
                          {"expires_in", 60}};
  f.worlds.script("request_world_upload", ScriptedReply{200, grant.dump(), "application/json"});
  f.worlds.script("commit_world_upload",
                  ScriptedReply{200, R"({"world_id":"x","version_number":9,"size_bytes":1})", "application/json"});
  EXPECT_EQ(*push(w), 9);
  EXPECT_EQ(nlohmann::json::parse(*f.worlds.last_body("commit_world_upload"))["version_number"], 7);
  EXPECT_EQ(row(w.id).cloud_version, 9);
  EXPECT_TRUE(f.platform.object("grant-key"));
}

TEST(WorldFolderName, PlainNamesOnly) {
  struct Case {
    std::optional<std::string> preferred;
    std::string folder;
  };
  // A name of the pull's own would be hidden from the scan and cleared as a leftover.
  const std::string owner = "999999-1-00000000-00000000-00000000";
  const std::string staging_like = ".pull-staging-" + owner + ".cloud-meadow";
  // The temporary of a pull's record, as its writer names it; with owners of an older form, or
  // without the writer's own, it is no name of the pull's and stays the player's.
  const std::string record_temp_like = "..pull-record-" + owner + ".cloud-meadow." + owner + ".1.tmp";
  const std::string older_record_temp_like = "..pull-record-999999.cloud-meadow.999999.1.tmp";
  const std::string unwritten_record_temp_like = "..pull-record-" + owner + ".cloud-meadow.1.tmp";
  for (const auto& c : std::vector<Case>{{"Meadow", "Meadow"},
                                         {"  Meadow \t", "Meadow"},
                                         {"Meadow/", "Meadow"},
                                         {"Meadow\\.", "Meadow"},
                                         {"Meadow/./\\", "Meadow"},
                                         {"Meadow.", "Meadow."},
                                         {std::nullopt, "fallback-id"},
                                         {"", "fallback-id"},
                                         {"   ", "fallback-id"},
                                         {".", "fallback-id"},
                                         {"..", "fallback-id"},
                                         {"../x", "fallback-id"},
                                         {"..\\x", "fallback-id"},
                                         {"./x", "fallback-id"},
                                         {"a/b", "fallback-id"},
                                         {"a\\b", "fallback-id"},
                                         {"/abs", "fallback-id"},
                                         {"C:x", "fallback-id"},
                                         {"\\\\srv\\share", "fallback-id"},
                                         {"a/..", "fallback-id"},
                                         {staging_like, "fallback-id"},
                                         {".pull-record-1.w/", "fallback-id"},
                                         {".pull-kept-x", "fallback-id"},
                                         {".pull-stash-", "fallback-id"},
                                         {record_temp_like, "fallback-id"},
                                         {older_record_temp_like, older_record_temp_like},
                                         {unwritten_record_temp_like, unwritten_record_temp_like},
                                         {".old.2.1.tmp", ".old.2.1.tmp"},
                                         {".pull-other", ".pull-other"},
                                         {std::string("a\nb"), "fallback-id"}})
    EXPECT_EQ(sync::safe_world_folder_name(c.preferred, "fallback-id"), c.folder) << c.preferred.value_or("<none>");
}

TEST_F(Transfers, PullReplacesTheFolderAndRecordsTheRow) {
  f.worlds.seed_world("cloud-1", "Meadow Cloud",
                      torv::testing::utf8_flagged_zip({{"level.dat", "cloud level"}, {"region/r.0.0.mca", "rrr"}}),
                      fakes::FakeWorlds::manifest_for(" Meadow ", "Meadow Cloud"), 5);
  make_world(inst, "Meadow", {{"level.dat", "old"}, {"old-only.txt", "x"}});
  write_file(sync::saves_dir(inst) / ".pull-stash-cloud-1-Meadow/leftover", "x");

  ASSERT_TRUE(pull("cloud-1", inst));
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Meadow/level.dat"), "cloud level");
  EXPECT_FALSE(fs::exists(sync::saves_dir(inst) / "Meadow/old-only.txt"));
  EXPECT_FALSE(fs::exists(sync::saves_dir(inst) / ".pull-stash-cloud-1-Meadow"));
  EXPECT_FALSE(fs::exists(sync::pull_zip_path(s, "cloud-1")));
  auto r = row("cloud-1");
  EXPECT_EQ(r.folder_name, "Meadow");
  EXPECT_EQ(r.display_name, "Meadow Cloud");
  EXPECT_EQ(r.cloud_version, 5);
  EXPECT_EQ(r.last_pulled_at, 1'800'000'000);
  EXPECT_FALSE(r.last_pushed_at);
  EXPECT_EQ(r.last_pushed_zip_sha256, f.worlds.world("cloud-1")->versions.back().sha256);
  EXPECT_EQ(r.local_size_bytes, 14);
  const auto zip = f.worlds.world("cloud-1")->versions.back().size_bytes;
  EXPECT_EQ(phases(), (std::vector<std::string>{"fetching_manifest 0/0", sizes(zip, "downloading", true),
                                                "unzipping 0/0", "complete 14/14"}));
  // The download went without the platform's token.
  for (const auto& req : f.platform.server().requests())
    if (req.path.starts_with("/storage/")) {
      EXPECT_EQ(req.headers.count("authorization"), 0u);
    }

  // Into another instance: the row moves, the first folder stays.
  auto other = f.add_instance("i2");
  ASSERT_TRUE(pull("cloud-1", other));
  EXPECT_EQ(row("cloud-1").instance_id, "i2");
  EXPECT_TRUE(fs::exists(sync::saves_dir(inst) / "Meadow/level.dat"));
}

// A level name with a trailing separator names the folder the scan sees: the scan finds the
// pulled world's row, and a second pull replaces the folder.
TEST_F(Transfers, PulledFolderIsTheOneTheScanSees) {
  for (const std::string level : {"Trail/", "Dot/."}) {
    SCOPED_TRACE(level);
    const std::string id = "cloud-" + level.substr(0, level.find('/'));
    const std::string folder = level.substr(0, level.find('/'));
    f.worlds.seed_world(id, folder, torv::testing::utf8_flagged_zip({{"level.dat", "v1"}}),
                        fakes::FakeWorlds::manifest_for(level, folder));
    ASSERT_TRUE(pull(id, inst));
    EXPECT_EQ(row(id).folder_name, folder);
    auto second = pull(id, inst);
    ASSERT_TRUE(second) << second.error().display();
    auto rows = sync::scan_local_worlds(*f.db, inst);
    ASSERT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& w : *rows)
      if (w.folder_name == folder) ids.push_back(w.id);
    EXPECT_EQ(ids, std::vector<std::string>{id});
  }
}

// A row stored under "Trail/" before names were normalised is the scan's row for "Trail".
TEST_F(Transfers, ScanMatchesRowsStoredWithATrailingSeparator) {
  int n = 0;
  for (const std::string stored : {"Trail/", "Trail/.", "Trail\\"}) {
    SCOPED_TRACE(stored);
    auto into = f.add_instance("legacy" + std::to_string(++n));
    sync::WorldRow old;
    old.id = "cloud-trail-" + into.id;
    old.instance_id = into.id;
    old.folder_name = stored;
    old.display_name = "Trail";
    ASSERT_TRUE(f.sql([&](state::Connection& c) { return sync::upsert_world(c, old); }));
    make_world(into, "Trail");
    auto rows = sync::scan_local_worlds(*f.db, into);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().id, old.id);
    EXPECT_EQ(row(old.id).folder_name, "Trail");
  }
}

TEST_F(Transfers, PullFailuresKeepTheOldWorld) {
  const std::string good = torv::testing::utf8_flagged_zip({{"level.dat", "new"}});
  f.worlds.seed_world("cloud-1", "C", good, fakes::FakeWorlds::manifest_for("W", "C"));
  make_world(inst, "W", {{"level.dat", "old"}});

  // A digest that does not match (case aside) leaves everything and deletes the download.
  auto detail = nlohmann::json::parse(R"({"world_id":"cloud-1","current_version":1,"manifest":null,"size_bytes":1,)"
                                      R"("zip_sha256":"ABC","expires_in":1})");
  detail["download_url"] = f.platform.storage_url(f.worlds.world("cloud-1")->versions[0].key);
  f.worlds.script("get_world", ScriptedReply{200, detail.dump(), "application/json"});
  auto mismatch = pull("cloud-1", inst);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().display().starts_with("HTTP error: Downloaded world zip sha256 mismatch (got "));
  EXPECT_TRUE(mismatch.error().display().ends_with(", expected ABC)"));
  EXPECT_FALSE(fs::exists(sync::pull_zip_path(s, "cloud-1")));
  // Upper-case hex of the right digest matches; the folder falls back to the id without a manifest.
  std::string upper = f.worlds.world("cloud-1")->versions[0].sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  detail["zip_sha256"] = upper;
  f.worlds.script("get_world", ScriptedReply{200, detail.dump(), "application/json"});
  ASSERT_TRUE(pull("cloud-1", inst));
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "cloud-1/level.dat"), "new");
  f.worlds.script("get_world", std::nullopt);

  // A zip that fails to unpack puts the old folder back.
  f.platform.put_object(f.worlds.world("cloud-1")->versions[0].key,
                        torv::testing::utf8_flagged_zip({{"level.dat", "x"}, {"../evil", "x"}}));
  detail["zip_sha256"] =
      archive::sha256_file_hex([&] {
        write_file(f.tmp / "bad.zip", *f.platform.object(f.worlds.world("cloud-1")->versions[0].key));
        return f.tmp / "bad.zip";
      }())
          .value();
  detail["manifest"] = nlohmann::json::parse(fakes::FakeWorlds::manifest_for("W", "C"));
  f.worlds.script("get_world", ScriptedReply{200, detail.dump(), "application/json"});
  auto unpack = pull("cloud-1", inst);
  ASSERT_FALSE(unpack);
  EXPECT_EQ(unpack.error().display(), "Instance error: Zip entry has unsafe path: ../evil");
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "W/level.dat"), "old");
  EXPECT_FALSE(fs::exists(sync::saves_dir(inst) / ".pull-stash-cloud-1-W"));
  EXPECT_FALSE(fs::exists(sync::pull_zip_path(s, "cloud-1")));
}

// What the storage answers instead of the zip: its status when it has one, even on an error page
// cut off halfway; the zip and the old world are left as they were.
TEST_F(Transfers, PullDownloadFailuresSayWhatTheStorageAnswered) {
  f.worlds.seed_world("cloud-1", "C", torv::testing::utf8_flagged_zip({{"level.dat", "new"}}),
                      fakes::FakeWorlds::manifest_for("W", "C"));
  make_world(inst, "W", {{"level.dat", "old"}});
  ScriptedReply cut_page{404, std::string(4000, 'x'), "text/html"};
  cut_page.announced_length = 8000;
  ScriptedReply cut_zip{200, std::string(4000, 'z'), "application/zip"};
  cut_zip.announced_length = 8000;
  const std::vector<std::pair<ScriptedReply, std::string>> cases = {
      {fakes::html_error(404), "HTTP error: download world: status 404 Not Found"},
      {cut_page, "HTTP error: download world: status 404 Not Found"},
      {cut_zip, "HTTP error: download world body: "},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(error);
    f.platform.script_storage_reply(reply);
    auto pulled = pull("cloud-1", inst);
    ASSERT_FALSE(pulled);
    EXPECT_TRUE(pulled.error().display().starts_with(error)) << pulled.error().display();
    EXPECT_EQ(read_file(sync::saves_dir(inst) / "W/level.dat"), "old");
    EXPECT_FALSE(fs::exists(sync::pull_zip_path(s, "cloud-1")));
  }
  f.platform.script_storage_reply(std::nullopt);
}

TEST_F(Transfers, PullRefusals) {
  f.worlds.seed_world("cloud-1", "C", torv::testing::utf8_flagged_zip({{"level.dat", "new"}}),
                      fakes::FakeWorlds::manifest_for("Taken", "C"));
  make_world(inst, "Taken");
  scanned("Taken");  // the folder belongs to a local world with its own id
  auto taken = pull("cloud-1", inst);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(), "Instance error: World folder Taken belongs to another world");
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Taken/level.dat"), "lvl");

  f.platform.server().clear_log();
  auto bad_id = pull("../x", inst);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().display(), "Instance error: Invalid world id: ../x");
  EXPECT_TRUE(f.platform.server().requests().empty());
}

TEST_F(Transfers, PreLaunchLeasesAndPullsOnlyWhatIsDue) {
  torv::state::testing::CapturedLog log;
  auto token = [&]() -> Result<std::string> { return f.token; };
  auto messages_with = [&](const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& m : log.messages())
      if (m.find(needle) != std::string::npos) out.push_back(m);
    return out;
  };

  // No world: nothing asked.
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, token, inst));
  EXPECT_TRUE(f.platform.server().requests().empty());

  // Signed out: one line, the launch goes on.
  auto signed_out = [] {
    return Result<std::string>(
        fail(CoreError::auth("Not signed in to Quillory. Please sign in again.").without_prefix()));
  };
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, signed_out, inst));
  EXPECT_EQ(messages_with("[sync]"),
            (std::vector<std::string>{"[sync] pre-launch skipped: Not signed in to Quillory. Please sign in again."}));

  // A world only known locally: leased, then the pull is tried and the platform does not know it.
  make_world(inst, "Local");
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, token, inst));
  auto w = scanned("Local");
  EXPECT_TRUE(f.worlds.world(w.id)->versions.empty());
  EXPECT_EQ(messages_with("pull skipped").size(), 1u);
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Local/level.dat"), "lvl");

  // Pushed from here, never pulled: an equal cloud version is not pulled over the local play.
  ASSERT_TRUE(sync::push_world(s, f.token, inst, w, "dev-1", "Desk", {}));
  write_file(sync::saves_dir(inst) / "Local/level.dat", "played offline");
  f.platform.server().clear_log();
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, token, inst));
  EXPECT_EQ(read_file(sync::saves_dir(inst) / "Local/level.dat"), "played offline");
  EXPECT_EQ(f.platform.server().count("/api/torv/worlds/" + w.id), 1u);  // the version was looked at

  // Held by another device: the conflict event, the row, the launch stops.
  f.worlds.set_lease(w.id, fakes::FakeWorlds::Lease{"b7", "Laptop", 1'900'000'000});
  f.events.clear();
  auto conflict = sync::sync_worlds_before_launch(s, token, inst);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().display(), "World \"Local\" is currently being played on another device");
  auto events = f.events.named("world-sync-conflict");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"world_id":")" + w.id +
                                   R"(","display_name":"Local","instance_id":"i1","holder":{"device_id":"b7",)"
                                   R"("device_label":"Laptop","expires_at":1900000000,"held_by_self":false}})");

  // A saves folder that cannot be listed: a warning, the launch goes on.
  auto broken = f.add_instance("broken");
  write_file(sync::saves_dir(broken), "not a folder");
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, token, broken));
  EXPECT_EQ(messages_with("[sync] enumerate worlds failed: Instance error: Read saves dir: ").size(), 1u);

  // The switch off: nothing at all.
  ASSERT_TRUE(f.sql([](state::Connection& c) { return state::write_setting(c, "cloud_sync_enabled", "0"); }));
  f.platform.server().clear_log();
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, token, inst));
  EXPECT_TRUE(f.platform.server().requests().empty());

  // The platform unreachable: a warning, the launch goes on.
  ASSERT_TRUE(f.sql([](state::Connection& c) { return state::write_setting(c, "cloud_sync_enabled", "false"); }));
  f.platform.server().stop();
  ASSERT_TRUE(sync::sync_worlds_before_launch(s, token, inst));
  EXPECT_EQ(messages_with("[sync] lease acquire failed: HTTP error: acquire_lease send: ").size(), 1u);
}

TEST(TwoDevices, OnePushesTheOtherPullsThenMeetsTheLease) {
  SyncFixture a;
  auto sa = a.services();
  auto token = [&]() -> Result<std::string> { return a.token; };
  // Device B: its own data (database, temporary folder, instance), the same platform account.
  torv::testing::TempDir b_dir;
  auto b_db = torv::testing::migrated_database();
  runtime::RecordingEventSink b_events;
  sync::SyncServices sb{*b_db, sa.platform, b_events, a.clock, b_dir / "tmp", sync::world_locks(b_dir.path()), nullptr};
  auto b_inst = make_instance("b1", b_dir / "instances/b1");
  ASSERT_TRUE(b_db->with([&](state::Connection& c) { return instance::upsert_instance(c, b_inst); }));

  auto a_inst = a.add_instance("a1");
  make_world(a_inst, "Shared", {{"level.dat", "shared level"}, {"region/r.0.0.mca", std::string(1000, 's')}});
  ASSERT_TRUE(sync::sync_worlds_before_launch(sa, token, a_inst));  // A takes the lease
  auto world = **sync::newest_local_world(*a.db, a_inst);
  auto a_me = *sync::load_sync_device_identity(*a.db);
  ASSERT_EQ(*sync::push_world(sa, a.token, a_inst, world, a_me.id, a_me.label, {}), 1);

  ASSERT_TRUE(sync::pull_world(sb, a.token, world.id, b_inst, {}));
  const fs::path a_dir = sync::saves_dir(a_inst) / "Shared", b_world = sync::saves_dir(b_inst) / "Shared";
  for (const char* rel : {"level.dat", "region/r.0.0.mca"}) EXPECT_EQ(read_file(b_world / rel), read_file(a_dir / rel));

  auto b_token = [&]() -> Result<std::string> { return a.token; };
  auto conflict = sync::sync_worlds_before_launch(sb, b_token, b_inst);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().display(), "World \"Shared\" is currently being played on another device");
  auto payload = nlohmann::json::parse(b_events.named("world-sync-conflict").at(0).payload);
  EXPECT_EQ(payload["holder"]["device_id"], a_me.id);
  EXPECT_EQ(payload["instance_id"], "b1");
  auto recorded = **b_db->with([&](state::Connection& c) { return sync::get_world_lease(c, world.id); });
  EXPECT_EQ(recorded.device_id, a_me.id);
  EXPECT_FALSE(recorded.held_by_self);
}

// What killed transfers leave: mended at the next start, and before the next pull of the world.
TEST_F(Transfers, WhatKilledPullsLeftIsMendedAtStartAndBeforeThePull) {
  const int dead = torv::testing::ended_process_id();
  const fs::path saves = sync::saves_dir(inst);
  f.worlds.seed_world("cloud-1", "Meadow Cloud", torv::testing::utf8_flagged_zip({{"level.dat", "cloud level"}}),
                      fakes::FakeWorlds::manifest_for("Meadow", "Meadow Cloud"), 5);
  ASSERT_TRUE(pull("cloud-1", inst));
  write_file(saves / "Meadow/level.dat", "mine");
  auto names_in_saves = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(saves)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto listed = [&] {
    std::vector<std::string> out;
    auto worlds = sync::list_local_worlds(*f.db, inst.id);
    if (worlds)
      for (const auto& w : *worlds) out.push_back(w.folder_name);
    return out;
  };

  // Killed between the two renames: the player's copy only in the stash; another pull killed
  // while unpacking; the zips of killed transfers (one named as older versions did) beside one of
  // a live process.
  fs::rename(saves / "Meadow", saves / fmt::format(".pull-stash-{}-cloud-1-Meadow", dead));
  write_file(saves / fmt::format(".pull-staging-{}-cloud-2/level.dat", dead), "part");
  fs::create_directories(s.temp_dir);
  write_file(s.temp_dir / fmt::format("torv-sync-pull-cloud-1.{}.zip", dead), "z");
  write_file(s.temp_dir / "torv-sync-cloud-2.zip", "z");
  write_file(s.temp_dir / "torv-sync-cloud-3.1.zip", "z");
  EXPECT_TRUE(listed().empty());  // neither is a world of its own

  EXPECT_EQ(sync::sweep_sync_leftovers(s), 4u);
  EXPECT_EQ(names_in_saves(), std::vector<std::string>{"Meadow"});
  EXPECT_EQ(read_file(saves / "Meadow/level.dat"), "mine");
  EXPECT_EQ(listed(), std::vector<std::string>{"Meadow"});
  std::vector<std::string> zips;
  for (const auto& e : fs::directory_iterator(s.temp_dir)) zips.push_back(e.path().filename().string());
  EXPECT_EQ(zips, std::vector<std::string>{"torv-sync-cloud-3.1.zip"});

  // Killed after the staging folder had moved in, before the stash went: the pull had committed,
  // so the stash goes and the folder that stands is kept; the pull then completes.
  fs::rename(saves / "Meadow", saves / fmt::format(".pull-stash-{}-cloud-1-Meadow", dead));
  write_file(saves / "Meadow/level.dat", "half");
  ASSERT_TRUE(pull("cloud-1", inst));
  EXPECT_EQ(names_in_saves(), std::vector<std::string>{"Meadow"});
  EXPECT_EQ(read_file(saves / "Meadow/level.dat"), "cloud level");
}

// A pull mends what killed pulls left before its own, reading older stash names
// "<pid>-<world id>-<folder>" with the ids of every world it knows: a world "cloud" never takes
// the stash of world "cloud-meadow" for its own under the folder "meadow-Meadow".
TEST_F(Transfers, APullReadsAnOlderStashNameByEveryWorldsId) {
  const int dead = torv::testing::ended_process_id();
  const fs::path saves = sync::saves_dir(inst);
  f.worlds.seed_world("cloud-meadow", "Meadow", torv::testing::utf8_flagged_zip({{"level.dat", "meadow"}}),
                      fakes::FakeWorlds::manifest_for("Meadow", "Meadow"), 3);
  f.worlds.seed_world("cloud", "Cloud", torv::testing::utf8_flagged_zip({{"level.dat", "cloud"}}),
                      fakes::FakeWorlds::manifest_for("Cloud", "Cloud"), 4);
  ASSERT_TRUE(pull("cloud-meadow", inst));
  write_file(saves / "Meadow/level.dat", "mine");
  // Killed between the two renames of a pull of "cloud-meadow", by an older build.
  fs::rename(saves / "Meadow", saves / fmt::format(".pull-stash-{}-cloud-meadow-Meadow", dead));

  ASSERT_TRUE(pull("cloud", inst));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(saves)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Cloud", "Meadow"}));
  EXPECT_EQ(read_file(saves / "Meadow/level.dat"), "mine");
  EXPECT_EQ(read_file(saves / "Cloud/level.dat"), "cloud");
}

// Only the pull's own names are hidden from the scan: a world named ".hidden" is pulled and listed.
TEST_F(Transfers, ADotNamedWorldIsPulledAndListed) {
  f.worlds.seed_world("cloud-1", "Hidden", torv::testing::utf8_flagged_zip({{"level.dat", "h"}}),
                      fakes::FakeWorlds::manifest_for(".hidden", "Hidden"));
  ASSERT_TRUE(pull("cloud-1", inst));
  EXPECT_EQ(read_file(sync::saves_dir(inst) / ".hidden/level.dat"), "h");
  auto worlds = sync::list_local_worlds(*f.db, inst.id);
  ASSERT_TRUE(worlds);
  ASSERT_EQ(worlds->size(), 1u);
  EXPECT_EQ((*worlds)[0].folder_name, ".hidden");
  EXPECT_EQ((*worlds)[0].world_id, "cloud-1");
}

// A folder name near the file system's limit (83 CJK characters and one more byte: 250 bytes)
// is pulled again and again: every name the swap makes beside it still fits.
TEST_F(Transfers, AWorldWithALongFolderNameIsPulledAgainAndAgain) {
  std::string folder;
  for (int i = 0; i < 83; ++i) folder += "\xE4\xB8\x96";
  folder += "w";
  ASSERT_EQ(folder.size(), 250u);
  for (int round = 1; round <= 3; ++round) {
    const std::string level = fmt::format("level {}", round);
    f.worlds.seed_world("cloud-1", "Long", torv::testing::utf8_flagged_zip({{"level.dat", level}}),
                        fakes::FakeWorlds::manifest_for(folder, "Long"), round);
    auto pulled = pull("cloud-1", inst);
    ASSERT_TRUE(pulled) << round << ": " << pulled.error().display();
    EXPECT_EQ(read_file(sync::saves_dir(inst) / folder / "level.dat"), level) << round;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sync::saves_dir(inst))) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{folder}) << round;
  }
  // Played here and changed in the cloud too: the copy kept beside the cloud's gets a name of its
  // own that fits as well, and it is not left under its hidden stash name.
  write_file(sync::saves_dir(inst) / folder / "played.txt", "played here");
  f.worlds.seed_world("cloud-1", "Long", torv::testing::utf8_flagged_zip({{"level.dat", "level 4"}}),
                      fakes::FakeWorlds::manifest_for(folder, "Long"), 4);
  ASSERT_TRUE(sync::pull_world_keeping_changes(s, f.token, "cloud-1", inst, {}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sync::saves_dir(inst))) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  ASSERT_EQ(std::count(names.begin(), names.end(), folder), 1);
  const std::string& kept = names[0] == folder ? names[1] : names[0];
  EXPECT_LE(kept.size(), os::kNameMax) << kept;
  EXPECT_TRUE(kept.ends_with(" (conflict 2027-01-15)")) << kept;
  EXPECT_EQ(read_file(sync::saves_dir(inst) / kept / "played.txt"), "played here");
}
