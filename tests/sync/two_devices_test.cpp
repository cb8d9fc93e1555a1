// One world played on two devices in turn, each with its own data folder, against one platform:
// whoever plays next starts from the other's progress, and when both played the same version
// both copies are kept.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/os/file_lock.hpp"
#include "core/os/owner.hpp"
#include "core/sync/after_stop.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/local.hpp"
#include "core/sync/prelaunch.hpp"
#include "core/sync/pull.hpp"
#include "core/sync/scan.hpp"
#include "core/sync/zip.hpp"
#include "core/util/os_error.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/processes.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;

namespace {

// The day of the fixture's clock, as a kept copy's folder name gives it.
constexpr const char* kToday = "2027-01-15";

std::string conflict_folder(const std::string& folder) { return folder + " (conflict " + kToday + ")"; }

// One device: its own data folder (database, temporary folder, locks) and instance, the shared
// platform account.
struct Device {
  torv::testing::TempDir dir;
  std::shared_ptr<state::Database> db = torv::testing::migrated_database();
  runtime::RecordingEventSink events;
  sync::SyncServices s;
  instance::InstanceRecord inst;
  std::string token;

  Device(const sync::SyncServices& platform, const std::string& instance_id, std::string access)
      : s{*db, platform.platform, events, platform.clock, dir / "data/tmp", sync::world_locks(dir / "data"), nullptr},
        inst(make_instance(instance_id, dir / "instances" / instance_id)),
        token(std::move(access)) {
    auto added = db->with([&](state::Connection& c) { return instance::upsert_instance(c, inst); });
    if (!added) throw std::runtime_error(added.error().display());
  }

  std::function<Result<std::string>()> access() {
    return [this]() -> Result<std::string> { return token; };
  }
  Result<void> launch() { return sync::sync_worlds_before_launch(s, access(), inst); }
  // The end of a run: every world pushed, its lease released.
  void stop() { sync::sync_worlds_after_stop(s, access(), inst); }
  // A run's play: a file of its own and a new level.dat.
  void play(const std::string& folder, const std::string& file, const std::string& content) {
    write_file(world(folder) / file, content);
    write_file(world(folder) / "level.dat", content);
  }
  fs::path world(const std::string& folder) const { return sync::saves_dir(inst) / folder; }
  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sync::saves_dir(inst))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<nlohmann::json> reports(const std::string& phase) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events.named("world-sync-progress")) {
      auto p = nlohmann::json::parse(e.payload);
      if (p["phase"] == phase) out.push_back(p);
    }
    return out;
  }
  sync::WorldRow row(const std::string& id) const {
    return **db->with([&](state::Connection& c) { return sync::get_world_row(c, id); });
  }
};

struct DevicesInTurn : ::testing::Test {
  SyncFixture f;
  std::unique_ptr<Device> a, d;

  void SetUp() override { fresh_devices(); }
  void fresh_devices() {
    a = std::make_unique<Device>(f.services(), "a1", f.token);
    d = std::make_unique<Device>(f.services(), "d1", f.token);
  }

  // A makes the worlds, plays them once and pushes them (its rows: pushed, never pulled); D pulls
  // them (its rows: pulled). Answers the world ids by folder.
  std::map<std::string, std::string> share(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) make_world(a->inst, folder, {{"level.dat", "start " + folder}});
    EXPECT_TRUE(a->launch());
    a->stop();
    std::map<std::string, std::string> ids;
    const auto rows = sync::scan_local_worlds(*a->db, a->inst);
    for (const auto& w : rows.value()) {
      ids[w.folder_name] = w.id;
      EXPECT_TRUE(sync::pull_world(d->s, f.token, w.id, d->inst, {}));
    }
    return ids;
  }

  // D's pull of the world's current cloud version (A's play on it) whose row could not be written
  // (a full disk): the new copy stands beside the pull's record, the row a version behind.
  void pull_without_its_row(const std::string& id) {
    constexpr const char* kFullDisk = R"sql(
      CREATE TRIGGER full_insert BEFORE INSERT ON world BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;
      CREATE TRIGGER full_update BEFORE UPDATE ON world BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;
    )sql";
    ASSERT_TRUE(d->db->with([&](state::Connection& conn) { return conn.execute_batch(kFullDisk); }));
    auto pulled = sync::pull_world_keeping_changes(d->s, f.token, id, d->inst, {});
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().display(),
              "Instance error: Pulled \"Meadow\", but its record could not be written (Database error: database or "
              "disk is full); it is recorded at the next start");
    EXPECT_EQ(read_file(d->world("Meadow") / "a.txt"), "A's play");
    EXPECT_EQ(d->row(id).cloud_version, 1);
    ASSERT_TRUE(d->db->with([&](state::Connection& conn) {
      return conn.execute_batch("DROP TRIGGER full_insert; DROP TRIGGER full_update;");
    }));
  }

  // The saves folder of D as a kill between the commit rename and the row leaves it, by the
  // process `maker`: the record of D's pull is given its name, and when `old_copy_in` is given
  // (the prefix of the pull's stash or staging name) the old copy waits there.
  void leave_as_killed_by(const std::string& maker, const char* old_copy_in) {
    const std::string mine = os::own_owner_tag();
    for (const auto& e : fs::directory_iterator(sync::saves_dir(d->inst))) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with(".pull-record-" + mine + ".")) continue;
      const std::string key = name.substr((".pull-record-" + mine + ".").size());
      fs::rename(e.path(), sync::saves_dir(d->inst) / (".pull-record-" + maker + "." + key));
      if (old_copy_in)
        write_file(sync::saves_dir(d->inst) / (old_copy_in + maker + "." + key) / "Meadow/level.dat", "start");
    }
  }

  // A file of the world's current cloud version.
  std::string cloud_file(const std::string& world_id, const std::string& rel) {
    const auto w = f.worlds.world(world_id);
    if (!w || w->versions.empty()) return "<no cloud world>";
    const fs::path zip = f.tmp / "cloud.zip", out = f.tmp / "cloud";
    write_file(zip, *f.platform.object(w->versions.back().key));
    if (!sync::unzip_to_folder(zip, out)) return "<bad zip>";
    return read_file(out / rel);
  }
};

}  // namespace

// Each device plays in turn, the other's progress reaching it before it plays. Whichever began,
// every push covers the one before it, and no copy is set aside: nobody played a stale copy.
TEST_F(DevicesInTurn, EachPlaysFromTheOthersProgressInEitherOrder) {
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A then D" : "D then A");
    fresh_devices();
    const std::string id = share({"Meadow"}).at("Meadow");
    Device& first = a_first ? *a : *d;
    Device& second = a_first ? *d : *a;

    ASSERT_TRUE(first.launch());
    first.play("Meadow", "first.txt", "first's play");
    first.stop();
    ASSERT_TRUE(second.launch());
    EXPECT_EQ(read_file(second.world("Meadow") / "first.txt"), "first's play");
    second.play("Meadow", "second.txt", "second's play");
    second.stop();
    ASSERT_TRUE(first.launch());
    EXPECT_EQ(read_file(first.world("Meadow") / "second.txt"), "second's play");
    EXPECT_EQ(read_file(first.world("Meadow") / "first.txt"), "first's play");

    EXPECT_EQ(f.worlds.world(id)->versions.size(), 3u);
    EXPECT_EQ(cloud_file(id, "first.txt"), "first's play");
    EXPECT_EQ(cloud_file(id, "second.txt"), "second's play");
    for (Device* dev : {a.get(), d.get()}) {
      EXPECT_EQ(dev->folders(), std::vector<std::string>{"Meadow"});
      EXPECT_TRUE(dev->reports("error").empty()) << dev->reports("error").front().dump();
    }
  }
}

// A device whose copy only lags behind the cloud takes the newer version, whatever its row's times
// say (a pull long ago, level.dat newer than it, stale sizes): its files are as its last sync left
// them, so nothing of it is kept aside.
TEST_F(DevicesInTurn, ARowOneStepBehindIsBroughtUpToDate) {
  struct Case {
    const char* row;
    bool pulled;  // the lagging device pulled the world (else it pushed it)
  };
  for (const Case c : {Case{"pulled here", true}, Case{"pushed from here", false}}) {
    SCOPED_TRACE(c.row);
    fresh_devices();
    const std::string id = share({"Meadow"}).at("Meadow");
    Device& behind = c.pulled ? *d : *a;
    Device& ahead = c.pulled ? *a : *d;
    ASSERT_TRUE(ahead.launch());
    ahead.play("Meadow", "ahead.txt", "ahead");
    ahead.stop();
    ASSERT_TRUE(behind.db->with([&](state::Connection& conn) {
      return conn.execute(
          "UPDATE world SET last_pulled_at = 1, local_modified_at = 0, local_size_bytes = 0 WHERE id = ?1", id);
    }));
    behind.events.clear();

    ASSERT_TRUE(behind.launch());
    EXPECT_EQ(read_file(behind.world("Meadow") / "ahead.txt"), "ahead");
    EXPECT_EQ(behind.folders(), std::vector<std::string>{"Meadow"});
    EXPECT_EQ(behind.row(id).cloud_version, 2);
    const auto complete = behind.reports("complete");
    EXPECT_EQ(complete.size(), 1u);
    for (const auto& report : complete) EXPECT_TRUE(report["message"].is_null()) << report.dump();
  }
}

// Both devices played the same version: the later push is refused (its text reaches the window as
// the `error` report), the next launch keeps both copies of every world so refused, and the kept
// copy goes up after the run as a world of its own.
TEST_F(DevicesInTurn, WhenBothPlayedTheSameVersionBothCopiesAreKept) {
  const auto ids = share({"Canyon", "Meadow"});
  d->play("Meadow", "d.txt", "D's Meadow");  // D plays without reaching the platform
  d->play("Canyon", "d.txt", "D's Canyon");
  ASSERT_TRUE(a->launch());
  a->play("Meadow", "a.txt", "A's Meadow");
  a->play("Canyon", "a.txt", "A's Canyon");
  a->stop();

  d->stop();
  for (const auto& [folder, id] : ids) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(f.worlds.world(id)->versions.size(), 2u);  // D's copy did not cover A's
    EXPECT_EQ(cloud_file(id, "a.txt"), "A's " + folder);
    bool told = false;
    for (const auto& r : d->reports("error"))
      told = told ||
             (r["world_id"] == id &&
              r["message"] == "World \"" + folder + "\" was changed on another device; this copy was not uploaded");
    EXPECT_TRUE(told);
  }

  d->events.clear();
  ASSERT_TRUE(d->launch());
  EXPECT_EQ(d->folders(),
            (std::vector<std::string>{"Canyon", conflict_folder("Canyon"), "Meadow", conflict_folder("Meadow")}));
  for (const auto& [folder, id] : ids) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(read_file(d->world(folder) / "a.txt"), "A's " + folder);
    EXPECT_FALSE(fs::exists(d->world(folder) / "d.txt"));
    EXPECT_EQ(read_file(d->world(conflict_folder(folder)) / "d.txt"), "D's " + folder);
    EXPECT_FALSE(fs::exists(d->world(conflict_folder(folder)) / "a.txt"));
    std::vector<nlohmann::json> mine;
    for (const auto& r : d->reports("complete"))
      if (r["world_id"] == id) mine.push_back(r);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["message"], "Changed on this device and on another: the cloud copy is in \"" + folder +
                                      "\", this device's copy in \"" + conflict_folder(folder) + "\"");
  }

  // The next scan gives each kept copy a world of its own; the run's end pushes it.
  d->stop();
  const auto rows = sync::scan_local_worlds(*d->db, d->inst).value();
  for (const auto& [folder, id] : ids) {
    SCOPED_TRACE(folder);
    auto kept = std::find_if(rows.begin(), rows.end(),
                             [&](const sync::WorldRow& w) { return w.folder_name == conflict_folder(folder); });
    ASSERT_NE(kept, rows.end());
    EXPECT_NE(kept->id, id);
    EXPECT_EQ(kept->cloud_version, 1);
    EXPECT_EQ(cloud_file(kept->id, "d.txt"), "D's " + folder);
    EXPECT_EQ(f.worlds.world(kept->id)->display_name, conflict_folder(folder));
    EXPECT_EQ(cloud_file(id, "a.txt"), "A's " + folder);
  }
}

// A kill while the cloud copy was put beside a kept one leaves the player's copy in its place
// (before the swap committed) or both copies (after it): the next start finishes accordingly, and
// a kept copy never takes a name that another world's row still claims.
TEST_F(DevicesInTurn, AKillWhileKeepingBothLeavesTheOldOrBoth) {
  const std::string dead = torv::testing::instance_tag(torv::testing::ended_process_id(), 1);
  const std::string kept = fmt::format(".pull-kept-{}.w-1.Meadow", dead),
                    staging = fmt::format(".pull-staging-{}.w-1", dead);
  struct Case {
    const char* moment;
    std::vector<std::pair<std::string, std::string>> before;  // folder, its level.dat
    bool claimed;                                             // a row of the instance already names the first kept name
    std::vector<std::pair<std::string, std::string>> after;
  };
  const std::string second = conflict_folder("Meadow") + " 2";
  const std::vector<Case> cases = {
      {"between the renames", {{kept, "mine"}, {staging, "cloud"}}, false, {{"Meadow", "mine"}}},
      {"before the copy was named",
       {{kept, "mine"}, {"Meadow", "cloud"}},
       false,
       {{"Meadow", "cloud"}, {conflict_folder("Meadow"), "mine"}}},
      {"with the name claimed", {{kept, "mine"}, {"Meadow", "cloud"}}, true, {{"Meadow", "cloud"}, {second, "mine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    fresh_devices();
    for (const auto& [folder, level] : c.before) make_world(d->inst, folder, {{"level.dat", level}});
    ASSERT_TRUE(d->db->with([&](state::Connection& conn) -> Result<void> {
      sync::WorldRow w;
      w.id = "w-1";
      w.instance_id = d->inst.id;
      w.folder_name = w.display_name = "Meadow";
      TORV_TRY_VOID(sync::upsert_world(conn, w));
      if (!c.claimed) return {};
      w.id = "old-copy";
      w.folder_name = w.display_name = conflict_folder("Meadow");
      return sync::upsert_world(conn, w);
    }));
    sync::sweep_sync_leftovers(d->s);
    std::vector<std::string> want, got;
    for (const auto& [folder, level] : c.after) want.push_back(folder + "=" + level);
    for (const auto& folder : d->folders()) got.push_back(folder + "=" + read_file(d->world(folder) / "level.dat"));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

namespace {

// Every file and folder of `dir`, itself included, last written at `t` (Unix seconds).
void set_written_at(const fs::path& dir, std::int64_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  std::vector<fs::path> all{dir};
  for (const auto& e : fs::recursive_directory_iterator(dir)) all.push_back(e.path());
  for (const auto& p : all) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

}  // namespace

// A row from before the record of the files was kept (an upgraded install: no digest) cannot tell
// a copy played since its last sync from one that lags behind: times do not (a backup restored
// with `cp -a` keeps its older ones). Whatever happened to the copy, a newer cloud version is put
// beside it, never over it: an untouched copy gets one needless conflict copy, nothing is lost.
TEST_F(DevicesInTurn, ARowWithoutAFilesRecordKeepsTheCopyWhateverItsTimes) {
  struct Case {
    const char* since;
    std::function<void(Device&, std::int64_t synced)> play;
    std::string level;  // the kept copy's level.dat
  };
  const std::vector<Case> cases = {
      {"nothing", [](Device&, std::int64_t) {}, "start"},
      {"a file written", [](Device& dev, std::int64_t) { write_file(dev.world("Meadow") / "level.dat", "D's play"); },
       "D's play"},
      {"a file removed", [](Device& dev, std::int64_t) { fs::remove(dev.world("Meadow") / "extra.txt"); }, "start"},
      {"a backup restored with its older times",
       [](Device& dev, std::int64_t synced) {
         write_file(dev.world("Meadow") / "level.dat", "backup");
         set_written_at(dev.world("Meadow"), synced - 100);
       },
       "backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    fresh_devices();
    make_world(a->inst, "Meadow", {{"level.dat", "start"}, {"extra.txt", "extra"}});
    ASSERT_TRUE(a->launch());
    a->stop();
    const std::string id = sync::scan_local_worlds(*a->db, a->inst).value().at(0).id;
    ASSERT_TRUE(sync::pull_world(d->s, f.token, id, d->inst, {}));
    // D's row as an older version left it: no record of the files, its pull long before now.
    const std::int64_t synced = std::time(nullptr) - 3600;
    set_written_at(d->world("Meadow"), synced - 10);
    ASSERT_TRUE(d->db->with([&](state::Connection& conn) {
      return conn.execute("UPDATE world SET synced_files_digest = NULL, last_pulled_at = ?1 WHERE id = ?2", synced, id);
    }));
    c.play(*d, synced);
    ASSERT_TRUE(a->launch());
    a->play("Meadow", "a.txt", "A's play");
    a->stop();

    d->events.clear();
    ASSERT_TRUE(d->launch());
    EXPECT_EQ(read_file(d->world("Meadow") / "a.txt"), "A's play");
    EXPECT_EQ(d->row(id).cloud_version, 2);
    const auto complete = d->reports("complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(d->folders(), (std::vector<std::string>{"Meadow", conflict_folder("Meadow")}));
    EXPECT_EQ(read_file(d->world(conflict_folder("Meadow")) / "level.dat"), c.level);
    EXPECT_FALSE(fs::exists(d->world(conflict_folder("Meadow")) / "a.txt"));
    EXPECT_FALSE(complete[0]["message"].is_null());
  }
}

// A write into this device's copy while the cloud copy is on its way (the storage answer held
// until the write has been made) is a change like one made before the pull: the copy is kept
// beside the cloud's, never replaced, whether the player asked for the pull or a launch made it.
TEST_F(DevicesInTurn, AWriteWhileTheCloudCopyDownloadsIsKept) {
  struct Case {
    const char* pull;
    std::function<Result<void>(Device&, const std::string& id)> run;
  };
  const std::vector<Case> cases = {
      {"asked",
       [&](Device& dev, const std::string& id) {
         return sync::pull_world_keeping_changes(dev.s, f.token, id, dev.inst,
                                                 sync::make_world_sync_progress_emitter(dev.events));
       }},
      {"before a launch", [](Device& dev, const std::string&) { return dev.launch(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pull);
    fresh_devices();
    const std::string id = share({"Meadow"}).at("Meadow");
    ASSERT_TRUE(a->launch());
    a->play("Meadow", "a.txt", "A's play");
    a->stop();
    // D's copy is as its pull left it when the pull begins; the write lands during the download.
    fakes::ScriptedReply held{200, *f.platform.object(f.worlds.world(id)->versions.back().key), "application/zip", {}};
    bool written = false;
    held.before = [&] {
      write_file(d->world("Meadow") / "d.txt", "D's play");
      written = true;
    };
    f.platform.script_storage_reply(held);
    auto pulled = c.run(*d, id);
    f.platform.script_storage_reply(std::nullopt);
    ASSERT_TRUE(pulled) << pulled.error().display();
    ASSERT_TRUE(written);
    EXPECT_EQ(d->folders(), (std::vector<std::string>{"Meadow", conflict_folder("Meadow")}));
    EXPECT_EQ(read_file(d->world("Meadow") / "a.txt"), "A's play");
    EXPECT_FALSE(fs::exists(d->world("Meadow") / "d.txt"));
    EXPECT_EQ(read_file(d->world(conflict_folder("Meadow")) / "d.txt"), "D's play");
  }
}

// A push cut off after the platform committed its version and before the row recorded it (a
// kill, or the commit's answer lost), then more play: the platform's current version is this
// device's own upload. The next push covers it, and an asked pull or a launch take it as the
// version this copy started from: no refusal, no conflict copy, the new play in place.
TEST_F(DevicesInTurn, ThisDevicesOwnUploadIsKnownAfterAPushCutOffBeforeItsRecord) {
  struct Case {
    const char* then;
    std::function<Result<void>(Device&, const std::string& id)> run;
    std::size_t versions;  // on the platform afterwards
  };
  const std::vector<Case> cases = {
      {"a push",
       [&](Device& dev, const std::string& id) -> Result<void> {
         TORV_TRY_VOID(sync::push_world(dev.s, f.token, dev.inst, dev.row(id), "dev-a", "A",
                                        sync::make_world_sync_progress_emitter(dev.events)));
         return {};
       },
       3},
      {"an asked pull",
       [&](Device& dev, const std::string& id) {
         return sync::pull_world_keeping_changes(dev.s, f.token, id, dev.inst,
                                                 sync::make_world_sync_progress_emitter(dev.events));
       },
       2},
      {"a launch", [](Device& dev, const std::string&) { return dev.launch(); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    fresh_devices();
    const std::string id = share({"Big"}).at("Big");
    a->play("Big", "one.txt", "first run");
    // What the row held before the push: a kill after the platform's commit leaves it so.
    using Recorded = std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>,
                                std::optional<std::string>>;
    const auto before = a->db->with([&](state::Connection& conn) {
      return conn.query_one<Recorded>(
          "SELECT cloud_version, last_pushed_at, last_pushed_zip_sha256, synced_files_digest FROM world WHERE id = ?1",
          id);
    });
    ASSERT_TRUE(before);
    ASSERT_EQ(*sync::push_world(a->s, f.token, a->inst, a->row(id), "dev-a", "A", {}), 2);
    ASSERT_TRUE(a->db->with([&](state::Connection& conn) {
      const auto& [version, pushed_at, zip, files] = *before;
      return conn.execute(
          "UPDATE world SET cloud_version = ?1, last_pushed_at = ?2, last_pushed_zip_sha256 = ?3, "
          "synced_files_digest = ?4 WHERE id = ?5",
          version, pushed_at, zip, files, id);
    }));
    a->play("Big", "two.txt", "second run");
    a->events.clear();

    auto done = c.run(*a, id);
    EXPECT_TRUE(done) << (done ? "" : done.error().display());
    EXPECT_TRUE(a->reports("error").empty()) << a->reports("error").front().dump();
    EXPECT_EQ(a->folders(), std::vector<std::string>{"Big"});
    EXPECT_EQ(read_file(a->world("Big") / "two.txt"), "second run");
    EXPECT_EQ(f.worlds.world(id)->versions.size(), c.versions);
    EXPECT_EQ(a->row(id).cloud_version, static_cast<std::int32_t>(c.versions));
    // What was played since is still this copy's change: the run's end uploads it.
    a->stop();
    EXPECT_TRUE(a->reports("error").empty()) << a->reports("error").front().dump();
    EXPECT_EQ(cloud_file(id, "two.txt"), "second run");
  }
}

// A kept copy whose rename to its own name fails (anything but a name taken) stays whole under
// its hidden stash name: the pull still succeeds, its `complete` report says where the copy is
// and that it is named at the next start, and the next saves scan names it already, so the
// world list shows it.
TEST_F(DevicesInTurn, AKeptCopyThatCouldNotBeNamedIsNamedByTheNextScan) {
  const std::string id = share({"Meadow"}).at("Meadow");
  d->play("Meadow", "d.txt", "D's play");
  ASSERT_TRUE(a->launch());
  a->play("Meadow", "a.txt", "A's play");
  a->stop();
  // A name the file system refuses (ENAMETOOLONG): the rename fails with more than EEXIST.
  d->s.kept_name = [](const fs::path&, std::string_view) { return std::optional<std::string>(std::string(300, 'x')); };

  ASSERT_TRUE(
      sync::pull_world_keeping_changes(d->s, f.token, id, d->inst, sync::make_world_sync_progress_emitter(d->events)));
  const auto hidden = d->folders();
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_TRUE(hidden[0].starts_with(".pull-kept-")) << hidden[0];
  EXPECT_EQ(read_file(d->world(hidden[0]) / "Meadow/d.txt"), "D's play");
  EXPECT_EQ(hidden[1], "Meadow");
  const auto complete = d->reports("complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["message"],
            "Changed on this device and on another: the cloud copy is in \"Meadow\", this device's copy is kept in \"" +
                hidden[0] + "/Meadow\" and gets its own name at the next start");

  auto listed = sync::list_local_worlds(*d->db, d->inst.id);
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> names;
  for (const auto& w : *listed) names.push_back(w.folder_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Meadow", conflict_folder("Meadow")}));
  EXPECT_EQ(d->folders(), (std::vector<std::string>{"Meadow", conflict_folder("Meadow")}));
  EXPECT_EQ(read_file(d->world(conflict_folder("Meadow")) / "d.txt"), "D's play");
  EXPECT_EQ(read_file(d->world("Meadow") / "a.txt"), "A's play");
}

// A pull whose swap fails at one of its steps says which step failed, and the player's copy
// stays in place under its row, with nothing hidden left beside it.
TEST_F(DevicesInTurn, AFailedStepOfThePullsSwapIsNamed) {
  const std::string id = share({"Meadow"}).at("Meadow");
  ASSERT_TRUE(a->launch());
  a->play("Meadow", "a.txt", "A's play");
  a->stop();
  const std::string before = read_file(d->world("Meadow") / "level.dat");
  const auto staging_left = [&] {
    for (const auto& e : fs::directory_iterator(sync::saves_dir(d->inst)))
      if (e.path().filename().string().starts_with(".pull-staging-")) return true;
    return false;
  };
  enum class Fault { Flush, RecordFlush, StashRename, CommitRename, ParentFlush };
  struct Case {
    Fault fault;
    const char* says;
  };
  for (const Case c : {Case{Fault::Flush, "Flush new world: {}"}, Case{Fault::RecordFlush, "Write world record: {}"},
                       Case{Fault::StashRename, "Stash existing world: {}"},
                       Case{Fault::CommitRename, "Move new world into place: {}"},
                       Case{Fault::ParentFlush, "Flush saves folder: {}"}}) {
    SCOPED_TRACE(c.says);
    d->s.swap_rename = [&](const fs::path& from, const fs::path& to) {
      const bool commit = from.filename().string().starts_with(".pull-staging-");
      if ((c.fault == Fault::StashRename && !commit) || (c.fault == Fault::CommitRename && commit)) return EIO;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    d->s.swap_flush = [&](const fs::path& folder, bool whole) {
      // The saves folder is flushed once the record is written (the staging folder still there)
      // and after the commit (the staging folder gone).
      if ((c.fault == Fault::Flush && whole) || (c.fault == Fault::RecordFlush && !whole && staging_left()) ||
          (c.fault == Fault::ParentFlush && !whole && !staging_left()))
        return EIO;
      return os::flush_folder(folder, whole);
    };
    auto pulled = sync::pull_world(d->s, f.token, id, d->inst, {});
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().display(),
              "Instance error: " + fmt::format(fmt::runtime(c.says), torv::util::os_error_text(EIO)));
    EXPECT_EQ(d->folders(), std::vector<std::string>{"Meadow"});
    EXPECT_EQ(read_file(d->world("Meadow") / "level.dat"), before);
    EXPECT_FALSE(fs::exists(d->world("Meadow") / "a.txt"));
    EXPECT_EQ(d->row(id).cloud_version, 1);
  }
  d->s.swap_rename = {};
  d->s.swap_flush = {};
  ASSERT_TRUE(sync::pull_world(d->s, f.token, id, d->inst, {}));
  EXPECT_EQ(read_file(d->world("Meadow") / "a.txt"), "A's play");
}

// A pull whose new copy stands but whose row was not written (the row write failed on a full disk,
// or a kill came between the commit rename and the row) leaves the record it wrote beside its
// swap: the next start, saves scan, pull or launch completes the row from it, so this device's
// own new copy is never taken for one played here and split off as a conflict copy.
TEST_F(DevicesInTurn, APullWhoseRowWasNotWrittenIsRecordedFromItsRecord) {
  const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
  auto start = [](Device& dev, const std::string&) { sync::sweep_sync_leftovers(dev.s); };
  auto scan = [](Device& dev, const std::string&) { ASSERT_TRUE(sync::list_local_worlds(*dev.db, dev.inst.id)); };
  auto pull = [&](Device& dev, const std::string& id) {
    ASSERT_TRUE(sync::pull_world_keeping_changes(dev.s, f.token, id, dev.inst, {}));
  };
  auto launch = [](Device& dev, const std::string&) { ASSERT_TRUE(dev.launch()); };
  auto start_then_pull = [&](Device& dev, const std::string& id) {
    start(dev, id);
    pull(dev, id);
  };
  struct Case {
    const char* then;
    bool killed;  // the record left by a process now gone (else by this one, its write failed)
    // Where the old copy still is: killed just after the commit rename, it is in its stash; a
    // start killed as it deleted the stash leaves it under the pull's staging name.
    const char* old_copy_in;
    std::function<void(Device&, const std::string&)> next;
  };
  const std::vector<Case> cases = {
      {"write failed, then a start", false, nullptr, start},
      {"write failed, then a saves scan", false, nullptr, scan},
      {"write failed, then an asked pull", false, nullptr, pull},
      {"write failed, then a launch", false, nullptr, launch},
      {"killed after the stash went, then a start", true, nullptr, start},
      {"killed just after the commit, then a start", true, ".pull-stash-", start},
      {"killed after the commit, a start killed as it dropped the stash, then a start and a pull", true,
       ".pull-staging-", start_then_pull},
      {"killed, then another process's pull", true, nullptr, pull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    fresh_devices();
    const std::string id = share({"Meadow"}).at("Meadow");
    ASSERT_TRUE(a->launch());
    a->play("Meadow", "a.txt", "A's play");
    a->stop();

    pull_without_its_row(id);
    if (HasFatalFailure()) return;
    // The disk as a kill between the commit rename and the row leaves it, by a process now gone.
    if (c.killed) leave_as_killed_by(gone, c.old_copy_in);

    c.next(*d, id);
    EXPECT_EQ(d->row(id).cloud_version, 2);
    EXPECT_EQ(d->folders(), std::vector<std::string>{"Meadow"});
    // Another device plays on (a launch here left its lease behind): this device's copy,
    // untouched since its pull, is simply replaced.
    f.worlds.set_lease(id, std::nullopt);
    ASSERT_TRUE(a->launch());
    a->play("Meadow", "a2.txt", "A again");
    a->stop();
    ASSERT_TRUE(d->launch());
    EXPECT_EQ(d->folders(), std::vector<std::string>{"Meadow"});
    EXPECT_EQ(read_file(d->world("Meadow") / "a2.txt"), "A again");
  }
}

namespace {

// A file system that cannot lock, as NFS without a lock daemon answers.
int flock_unsupported(int, int) {
  errno = ENOLCK;
  return -1;
}

}  // namespace

// A pull killed just after its commit rename while another process waits for the world's lock:
// the kernel grants the waiter that lock while the killed pull's life lock still reads as held
// for a moment. Holding the lock across processes, the waiter knows that no pull of the world is
// under way: it records the row from the killed pull's record before it plans anything from the
// row, so the copy that pull committed is never taken for one played here and kept twice (the
// second as a conflict copy). Where the lock keeps out only this process's threads the record
// waits until its maker reads as gone. Once it does, a start clears the old copy's stash.
TEST_F(DevicesInTurn, AWaiterRecordsWhatAPullKilledAMomentAgoCommitted) {
  auto pull = [&](Device& dev, const std::string& id) {
    ASSERT_TRUE(sync::pull_world(dev.s, f.token, id, dev.inst, {}));
  };
  auto asked_pull = [&](Device& dev, const std::string& id) {
    ASSERT_TRUE(sync::pull_world_keeping_changes(dev.s, f.token, id, dev.inst, {}));
  };
  auto launch = [](Device& dev, const std::string&) { ASSERT_TRUE(dev.launch()); };
  struct Case {
    const char* waiter;
    bool locks_across_processes;
    std::function<void(Device&, const std::string&)> next;
  };
  const std::vector<Case> cases = {
      {"a pull", true, pull},
      {"an asked pull", true, asked_pull},
      {"a launch", true, launch},
      {"a pull whose lock keeps out only this process", false, pull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiter);
    fresh_devices();
    const std::string id = share({"Meadow"}).at("Meadow");
    ASSERT_TRUE(a->launch());
    a->play("Meadow", "a.txt", "A's play");
    a->stop();

    // Made first: knowing the lock folder, this process may put its own life lock into its names.
    torv::testing::LiveLookingMaker killed(os::lock_folder(d->dir / "data"));
    ASSERT_TRUE(killed.held());
    pull_without_its_row(id);
    if (HasFatalFailure()) return;
    leave_as_killed_by(killed.tag(), ".pull-stash-");
    const fs::path record = sync::saves_dir(d->inst) / (".pull-record-" + killed.tag() + "." + id);
    ASSERT_TRUE(fs::exists(record));

    if (!c.locks_across_processes) os::set_flock_call(flock_unsupported);
    c.next(*d, id);
    os::set_flock_call(nullptr);
    EXPECT_EQ(d->row(id).cloud_version, 2);
    EXPECT_EQ(fs::exists(record), !c.locks_across_processes);
    // One world, its old copy in the killed pull's stash until that pull reads as gone.
    std::vector<std::string> left = {".pull-stash-" + killed.tag() + "." + id, "Meadow"};
    if (!c.locks_across_processes) left.insert(left.begin(), record.filename().string());
    EXPECT_EQ(d->folders(), left);
    EXPECT_EQ(read_file(d->world("Meadow") / "a.txt"), "A's play");

    killed.let_go();
    sync::sweep_sync_leftovers(d->s);
    EXPECT_EQ(d->folders(), std::vector<std::string>{"Meadow"});
    EXPECT_EQ(d->row(id).cloud_version, 2);
  }
}
