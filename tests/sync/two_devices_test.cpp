// One world played on two devices in turn, each with its own data folder, against one platform:
// whoever plays next starts from the other's progress, and when both played the same version
// both copies are kept.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/sync/after_stop.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/local.hpp"
#include "core/sync/zip.hpp"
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
