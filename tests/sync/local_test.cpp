// The world tables, the saves scan and the device settings.
#include "core/sync/local.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/json/write.hpp"
#include "core/state/settings.hpp"
#include "core/sync/db.hpp"
#include "core/sync/device.hpp"
#include "core/sync/scan.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;

namespace {

// Builds a row with the folder name doubling as display name and the other fields at their
// defaults, so it has no cloud version or pull record unless the test sets one.
sync::WorldRow row(const std::string& id, const std::string& inst, const std::string& folder) {
  sync::WorldRow r;
  r.id = id;
  r.instance_id = inst;
  r.folder_name = folder;
  r.display_name = folder;
  return r;
}

}  // namespace

TEST(WorldTables, UpsertLeaseAndCascade) {
  SyncFixture f;
  f.add_instance("i1");
  ASSERT_TRUE(f.sql([](state::Connection& c) { return sync::upsert_world(c, row("w1", "i1", "World")); }));
  // Plants recognisable values past the upsert function: old timestamps, and a switch value of 2
  // that the next upsert must overwrite.
  ASSERT_TRUE(f.sql([](state::Connection& c) {
    return c.execute_batch("UPDATE world SET created_at = 5, updated_at = 5, sync_enabled = 2");
  }));
  // The same id again takes the update path of the upsert.
  auto second = row("w1", "i1", "World");
  second.display_name = "Renamed";
  second.cloud_version = 7;
  ASSERT_TRUE(f.sql([&](state::Connection& c) { return sync::upsert_world(c, second); }));
  auto stamps = f.sql([](state::Connection& c) {
    return c.query_one<std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t>>(
        "SELECT created_at, updated_at > 5, display_name, sync_enabled FROM world");
  });
  // The update keeps `created_at` at 5, moves `updated_at` past 5 (the comparison yields 1), takes
  // the new display name and writes the switch back as 1.
  EXPECT_EQ(*stamps, std::make_tuple(std::int64_t{5}, std::int64_t{1}, std::string("Renamed"), std::int64_t{1}));

  // Another id for the same folder breaks the unique pair; a case variant is another folder.
  auto clash = f.sql([](state::Connection& c) { return sync::upsert_world(c, row("w2", "i1", "World")); });
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().display().starts_with("Database error: UNIQUE constraint failed"))
      << clash.error().display();
  EXPECT_TRUE(f.sql([](state::Connection& c) { return sync::upsert_world(c, row("w2", "i1", "world")); }));
  // The lookup by folder is case-sensitive too: "world" finds w2, not w1, whose folder is "World".
  EXPECT_EQ((*f.sql([](state::Connection& c) { return sync::find_world_by_folder(c, "i1", "world"); }))->id, "w2");
  // An unknown id is a success holding an empty optional, not an error. Hence the single
  // dereference here, and the double one where a value is expected.
  EXPECT_FALSE(*f.sql([](state::Connection& c) { return sync::get_world_row(c, "nope"); }));

  // A lease this device holds is stored without device fields; another holder's are kept.
  ASSERT_TRUE(f.sql([](state::Connection& c) {
    return sync::upsert_world_lease(c, "w1", sync::LeaseStatus{"me", "Mine", 100, true});
  }));
  // "me" and "Mine" went in, but both fields come back empty; only the expiry and `held_by_self`
  // survive the round trip.
  EXPECT_EQ(**f.sql([](state::Connection& c) { return sync::get_world_lease(c, "w1"); }),
            (sync::LeaseStatus{"", "", 100, true}));
  ASSERT_TRUE(f.sql([](state::Connection& c) {
    return sync::upsert_world_lease(c, "w2", sync::LeaseStatus{"b7", "Laptop", 200, false});
  }));
  EXPECT_EQ(**f.sql([](state::Connection& c) { return sync::get_world_lease(c, "w2"); }),
            (sync::LeaseStatus{"b7", "Laptop", 200, false}));
  // There is no world "ghost", so the foreign key refuses its lease, while deleting the lease of
  // the same unknown world succeeds and does nothing.
  auto orphan = f.sql([](state::Connection& c) {
    return sync::upsert_world_lease(c, "ghost", sync::LeaseStatus{"", "", 1, true});
  });
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");
  EXPECT_TRUE(f.sql([](state::Connection& c) { return sync::delete_world_lease(c, "ghost"); }));

  // Deleting the instance takes its worlds and their leases along.
  ASSERT_TRUE(f.sql([](state::Connection& c) { return c.execute_batch("DELETE FROM instance"); }));
  // The sum of the two counts is 0 only when both tables are empty.
  EXPECT_EQ(*f.sql([](state::Connection& c) {
    return c.query_one<std::int64_t>("SELECT (SELECT count(*) FROM world) + (SELECT count(*) FROM world_lease)");
  }),
            0);
}

TEST(WorldTables, OutOfRangeCloudVersionIsUnreadable) {
  SyncFixture f;
  f.add_instance("i1");
  ASSERT_TRUE(f.sql([](state::Connection& c) { return sync::upsert_world(c, row("w1", "i1", "World")); }));
  // 2147483648 is one more than the largest signed 32-bit value, 2147483647. It is written with
  // plain SQL, and reading the row must fail with a database error instead of wrapping to a
  // negative version.
  ASSERT_TRUE(
      f.sql([](state::Connection& c) { return c.execute_batch("UPDATE world SET cloud_version = 2147483648"); }));
  auto r = f.sql([](state::Connection& c) { return sync::get_world_row(c, "w1"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
}

TEST(SavesScan, FindsWorldsKeepsIdsAndCountsBytes) {
  SyncFixture f;
  auto inst = f.add_instance("i1");
  // A missing saves folder counts as having no worlds, not as a failure.
  EXPECT_TRUE(sync::scan_local_worlds(*f.db, inst)->empty());  // no saves folder yet

  // The sizes are 10, 20 and 30 bytes at different depths, so the total of 60 below proves that
  // nested folders are counted.
  make_world(
      inst, "Beta",
      {{"level.dat", "0123456789"}, {"region/a", std::string(20, 'a')}, {"region/deep/b", std::string(30, 'b')}});
  // A folder without level.dat and a loose file in saves must both be passed over.
  make_world(inst, "NotAWorld", {{"readme.txt", "x"}});
  write_file(sync::saves_dir(inst) / "stray.txt", "x");
  ::utimbuf old{0, -86400};
  // Sets the modification time of level.dat to one day before the epoch, which the scan reports as
  // 0, not as a negative number.
  ASSERT_EQ(::utime((sync::saves_dir(inst) / "Beta/level.dat").c_str(), &old), 0);

  auto first = sync::scan_local_worlds(*f.db, inst);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->size(), 1u);
  const auto& w = first->front();
  EXPECT_EQ(w.folder_name, "Beta");
  EXPECT_EQ(w.display_name, "Beta");
  EXPECT_EQ(w.id.size(), 36u);
  EXPECT_EQ(w.local_size_bytes, 60);
  EXPECT_EQ(w.local_modified_at, 0);  // before 1970
  EXPECT_TRUE(w.sync_enabled);
  EXPECT_FALSE(w.cloud_version);

  // Five more bytes take 60 to 65, while the id stays, because the row is found again by its
  // folder name.
  write_file(sync::saves_dir(inst) / "Beta/extra", "12345");
  auto second = sync::scan_local_worlds(*f.db, inst);
  EXPECT_EQ(second->front().id, w.id);
  EXPECT_EQ(second->front().local_size_bytes, 65);

  // Identity follows the folder name: a renamed folder is a new world with a new id, and the scan
  // no longer lists the old name first.
  fs::rename(sync::saves_dir(inst) / "Beta", sync::saves_dir(inst) / "Gamma");
  auto renamed = sync::scan_local_worlds(*f.db, inst);
  EXPECT_NE(renamed->front().id, w.id);
  EXPECT_EQ(renamed->front().folder_name, "Gamma");
}

TEST(SavesScan, NewestWorldByLevelTimeThenName) {
  SyncFixture f;
  auto inst = f.add_instance("i1");
  EXPECT_FALSE(*sync::newest_local_world(*f.db, inst));
  // The worlds are created out of alphabetical order, so creation order cannot pass for the name
  // rule.
  for (const char* name : {"C", "A", "B"}) make_world(inst, name);
  auto stamp = [&](const char* name, long t) {
    ::utimbuf times{t, t};
    ASSERT_EQ(::utime((sync::saves_dir(inst) / name / "level.dat").c_str(), &times), 0);
  };
  stamp("A", 1000);
  stamp("B", 2000);
  stamp("C", 2000);
  // B and C tie at 2000 and the name decides for B. A comes first by name but is older, so time
  // ranks above name.
  EXPECT_EQ((*sync::newest_local_world(*f.db, inst))->folder_name, "B");
}

TEST(LocalWorldListing, KeysInOrderWithLease) {
  SyncFixture f;
  auto inst = f.add_instance("i1");
  make_world(inst, "World");
  auto missing = sync::list_local_worlds(*f.db, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Instance error: Instance nope not found");

  // The listing scans the folder by itself: no scan was called before it, yet the world is there
  // with an id.
  auto listed = sync::list_local_worlds(*f.db, "i1");
  ASSERT_TRUE(listed);
  const std::string id = listed->front().world_id;
  ASSERT_TRUE(f.sql([&](state::Connection& c) {
    return sync::upsert_world_lease(c, id, sync::LeaseStatus{"me", "Mine", 42, true});
  }));
  listed = sync::list_local_worlds(*f.db, "i1");
  // Compared as text to pin the key order. The size 3 is the default content "lvl", and the
  // lease's device fields are empty because this device holds it.
  EXPECT_EQ(json::write(*listed), R"([{"world_id":")" + id +
                                      R"(","instance_id":"i1","display_name":"World","folder_name":"World",)"
                                      R"("local_size_bytes":3,"cloud_version":null,"last_pushed_at":null,)"
                                      R"("last_pulled_at":null,"sync_enabled":true,"lease":{"device_id":"",)"
                                      R"("device_label":"","expires_at":42,"held_by_self":true}}])");
}

TEST(SyncDevice, IdCreatedOnceAndEmptyReplaced) {
  SyncFixture f;
  auto first = sync::get_sync_device(*f.db);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->device_id.size(), 36u);
  // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen. In a UUID that position holds the
  // version, and 4 means randomly generated.
  EXPECT_EQ(first->device_id[14], '4');
  EXPECT_EQ(sync::get_sync_device(*f.db)->device_id, first->device_id);
  // An empty stored id counts as absent and is replaced by a new one. A non-empty value is
  // returned as it is, even if it is not a UUID.
  ASSERT_TRUE(f.sql([](state::Connection& c) { return state::write_setting(c, "device_id", ""); }));
  auto replaced = sync::get_sync_device(*f.db)->device_id;
  EXPECT_EQ(replaced.size(), 36u);
  EXPECT_NE(replaced, first->device_id);
  ASSERT_TRUE(f.sql([](state::Connection& c) { return state::write_setting(c, "device_id", "not-a-uuid"); }));
  EXPECT_EQ(sync::get_sync_device(*f.db)->device_id, "not-a-uuid");
}

TEST(SyncDevice, LabelFallbacks) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string stored;
    Env env;
    std::optional<std::string> host;
    std::string label;
  };
  // The order is stored label, HOSTNAME, COMPUTERNAME, host name, then "Torv Device". A stored
  // label of two spaces is kept, since only an empty one falls through. A HOSTNAME that is set but
  // empty ends the search: the result is the fixed label, although COMPUTERNAME and the host name
  // are available.
  for (const auto& c : std::vector<Case>{
           {"Desk", {{"HOSTNAME", "h"}}, "host", "Desk"},
           {"  ", {}, "host", "  "},
           {"", {{"COMPUTERNAME", "PC"}}, "host", "PC"},
           {"", {{"HOSTNAME", ""}, {"COMPUTERNAME", "PC"}}, "host", "Torv Device"},
           {"", {{"HOSTNAME", "box"}, {"COMPUTERNAME", "PC"}}, "host", "box"},
           {"", {}, "host", "host"},
           {"", {}, std::nullopt, "Torv Device"},
       }) {
    SyncFixture f;
    // The environment and host lookups are passed in, so the names of the machine running the test
    // cannot affect the result.
    sync::HostNaming naming{[&](const char* n) -> std::optional<std::string> {
                              auto it = c.env.find(n);
                              if (it == c.env.end()) return std::nullopt;
                              return it->second;
                            },
                            [&] { return c.host; }};
    ASSERT_TRUE(sync::set_sync_device_label(*f.db, c.stored));
    EXPECT_EQ(sync::get_sync_device(*f.db, naming)->device_label, c.label) << "stored '" << c.stored << "'";
  }
}

TEST(SyncDevice, SwitchReadsOffOnlyForZero) {
  struct Case {
    std::optional<std::string> stored;
    bool on;
  };
  // Only the exact text "0" turns sync off; "00", "false", the empty text and a missing row all
  // read as on.
  for (const auto& c :
       std::vector<Case>{{"0", false}, {"1", true}, {"", true}, {"false", true}, {"00", true}, {std::nullopt, true}}) {
    SyncFixture f;
    ASSERT_TRUE(f.sql([&](state::Connection& conn) -> Result<void> {
      if (c.stored) return state::write_setting(conn, "cloud_sync_enabled", *c.stored);
      // Deletes the row instead of relying on the migrated database having none, so the last case
      // really tests an absent setting.
      TORV_TRY_VOID(conn.execute("DELETE FROM setting WHERE key = 'cloud_sync_enabled'"));
      return {};
    }));
    EXPECT_EQ(sync::get_sync_device(*f.db)->cloud_sync_enabled, c.on) << c.stored.value_or("<none>");
  }
  SyncFixture f;
  ASSERT_TRUE(sync::set_cloud_sync_enabled(*f.db, false));
  EXPECT_EQ(*f.sql([](state::Connection& c) { return state::read_setting(c, "cloud_sync_enabled"); }), "0");
}

// The scan writes back only what it read from the folder: a pull that another process on the same
// data folder committed between the scan's read of the row and its write keeps its version and
// its record of the files.
TEST(SavesScan, APullCommittedByAnotherProcessDuringTheScanIsKept) {
  // Two database objects on the same data folder play the two processes. The temporary folder is
  // declared first, so it outlives both.
  torv::testing::TempDir tmp;
  fs::create_directories(tmp / "data");
  auto mine = torv::testing::migrated_database_file(tmp / "data");
  auto theirs = torv::testing::migrated_database_file(tmp / "data");
  const auto inst = make_instance("i1", tmp / "instances/i1");
  ASSERT_TRUE(mine->with([&](state::Connection& c) -> Result<void> {
    TORV_TRY_VOID(instance::upsert_instance(c, inst));
    auto w = row("w-1", inst.id, "Meadow");
    w.cloud_version = 1;
    w.synced_files_digest = "as pulled first";
    return sync::upsert_world(c, w);
  }));
  make_world(inst, "Meadow", {{"level.dat", "played"}});
  const auto found = sync::find_world_folders(sync::saves_dir(inst));
  ASSERT_TRUE(found);

  bool interleaved = false;
  auto scanned = mine->with([&](state::Connection& c) {
    // The callback runs after the scan has read the row and before it writes, which is the gap in
    // which the other process commits. The row it receives still shows version 1.
    return sync::record_world_folders(c, inst.id, *found, [&](const sync::WorldRow& read) {
      EXPECT_EQ(read.cloud_version, 1);
      auto pulled = theirs->with([&](state::Connection& other) {
        return other.execute(
            "UPDATE world SET cloud_version = 2, last_pulled_at = 5, last_pushed_zip_sha256 = 'zip 2', "
            "synced_files_digest = 'as pulled second' WHERE id = 'w-1'");
      });
      // The flag stays false if the callback never ran or the other write failed. Checking it
      // later keeps the test from passing without any interleaving.
      interleaved = static_cast<bool>(pulled);
    });
  });
  ASSERT_TRUE(scanned) << scanned.error().display();
  ASSERT_TRUE(interleaved);

  // Read through the other connection, so only committed data counts. Had the scan written back
  // its whole row, version 1 and "as pulled first" would be here again.
  const auto stored = **theirs->with([&](state::Connection& c) { return sync::get_world_row(c, "w-1"); });
  EXPECT_EQ(stored.cloud_version, 2);
  EXPECT_EQ(stored.last_pulled_at, 5);
  EXPECT_EQ(stored.last_pushed_zip_sha256, "zip 2");
  EXPECT_EQ(stored.synced_files_digest, "as pulled second");
  // "played" is 6 bytes, so the scan's own result was stored next to the other process's values.
  EXPECT_EQ(stored.local_size_bytes, 6);  // what the scan read from the folder
}
