// Instance folders of mod test runs and the folder of a plugin test server.
#include "core/testrun/instance_dir.hpp"

#include <gtest/gtest.h>

#include "core/instance/directory.hpp"
#include "core/state/db.hpp"
#include "tests/fakes/kit/fake_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace fs = std::filesystem;
using namespace torv;

namespace {

// Only the platform varies between calls, since it decides which loader the instance gets. The
// name and version set here are compared with the prepared instance later.
library::TorvMod mod(std::string platform) {
  library::TorvMod m;
  m.generation_id = "gen-1";
  m.mod_name = "Lava Boots";
  m.platform = std::move(platform);
  m.game_version = "1.21.1";
  m.latest_version = 4;
  return m;
}

// A failed query returns 9999, a count no test expects, so the comparison fails instead of an
// error being dereferenced.
std::size_t row_count(state::Database& db) {
  auto rows = db.with([](state::Connection& c) { return instance::list_instance_rows(c); });
  return rows ? rows->size() : 9999;
}

}  // namespace

TEST(InstanceDir, PrepareCreatesFoldersRowAndJar) {
  fakes::FakeServer fake;
  fake.reply("/mod.jar", 200, "jar-bytes", "application/java-archive");
  fake.reply("/gone.jar", 404, "no");
  fake.start();
  torv::testing::TempDir data;
  auto db = torv::testing::migrated_database();
  download::DownloadManager downloads(
      net::HttpClient({"torv-test", ""}),
      download::DownloadTimings{std::chrono::milliseconds(5), std::chrono::milliseconds(400)});

  auto r = testrun::prepare_instance_dir(data.path(), fake.url("/mod.jar"), "lava-boots.jar", downloads, *db,
                                         mod("neoforge"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->id.size(), 36u);
  EXPECT_EQ(r->status, run::InstanceStatus::Ready);
  EXPECT_EQ(r->loader, instance::ServerKind::NeoForge);
  EXPECT_EQ(r->name, "Lava Boots");
  EXPECT_EQ(r->mod_version, 4);
  EXPECT_EQ(fs::path(r->instance_dir), data.path() / "instances" / r->id);
  EXPECT_EQ(torv::testing::read_file(fs::path(r->instance_dir) / ".minecraft" / "mods" / "lava-boots.jar"),
            "jar-bytes");
  auto rows = db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Comparing the written form covers all the fields that get written at once. The stored row must
  // match the returned record in status too, so it has to be updated to ready after the download
  // and not just inserted.
  EXPECT_EQ(instance::write_instance_record((*rows)[0]), instance::write_instance_record(*r));

  // Checks come before anything is created.
  auto bad_kind =
      testrun::prepare_instance_dir(data.path(), fake.url("/mod.jar"), "x.jar", downloads, *db, mod("Fabric"));
  // Platform names are matched with their case: "neoforge" and "paper" are accepted in this test,
  // "Fabric" is not.
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().display(), "Instance error: Unknown loader: Fabric");
  auto bad_name =
      testrun::prepare_instance_dir(data.path(), fake.url("/mod.jar"), "../x.jar", downloads, *db, mod("paper"));
  // Joined to the mods folder, "../x.jar" would name a file one level above it, so the name is
  // refused rather than shortened to its last part.
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().display(), "Instance error: Invalid mod filename");
  // Still the single row of the successful call, so neither refused call inserted one.
  EXPECT_EQ(row_count(*db), 1u);

  // A failed download leaves the row provisioning and the folder without the JAR.
  auto failed =
      testrun::prepare_instance_dir(data.path(), fake.url("/gone.jar"), "g.jar", downloads, *db, mod("paper"));
  ASSERT_FALSE(failed);
  rows = db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // The order of the listed rows is not assumed. The failed instance is whichever row does not
  // carry the first one's id.
  const auto& left = (*rows)[0].id == r->id ? (*rows)[1] : (*rows)[0];
  // The row is written before the download starts and becomes ready only after it succeeds, so a
  // failure in between can be seen in the database.
  EXPECT_EQ(left.status, run::InstanceStatus::Provisioning);
  EXPECT_TRUE(fs::is_directory(fs::path(left.instance_dir) / ".minecraft" / "mods"));
  EXPECT_FALSE(fs::exists(fs::path(left.instance_dir) / ".minecraft" / "mods" / "g.jar"));
}

TEST(InstanceDir, ServerDirIsRewrittenAndKeepsPlugins) {
  torv::testing::TempDir dir;
  const auto server = dir.path() / "inst" / "server";
  // Neither "inst" nor "server" exists yet, so the call has to create the missing parents as well.
  ASSERT_TRUE(instance::prepare_server_dir(server, 25565));
  EXPECT_EQ(torv::testing::read_file(server / "eula.txt"), "eula=true\r\n");
  auto props = torv::testing::read_file(server / "server.properties");
  // The size pins the length of the whole file, CR LF endings included. It holds for a five-digit
  // port; changing a property or its text means updating this number.
  EXPECT_EQ(props.size(), 243u);
  EXPECT_TRUE(props.starts_with("server-port=25565\r\nserver-ip=127.0.0.1\r\n"));
  EXPECT_TRUE(props.ends_with("simulation-distance=10\r\n"));
  torv::testing::write_file(server / "plugins" / "p.jar", "p");
  // The second call replaces server.properties, as the new port shows, but must not clear the
  // folder: installed plugins have to survive a restart.
  ASSERT_TRUE(instance::prepare_server_dir(server, 25566));
  EXPECT_TRUE(torv::testing::read_file(server / "server.properties").starts_with("server-port=25566\r\n"));
  EXPECT_EQ(torv::testing::read_file(server / "plugins" / "p.jar"), "p");
  // A file where the plugins folder belongs fails with the folder's message.
  torv::testing::write_file(dir.path() / "blocked" / "plugins", "x");
  // Creating a directory fails where a regular file has the same path. Only the start of the
  // message is checked, since the rest depends on the system.
  auto blocked = instance::prepare_server_dir(dir.path() / "blocked", 25565);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().display().starts_with("Instance error: Create server plugins dir: "))
      << blocked.error().display();
}
