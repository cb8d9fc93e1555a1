/*
 * Checks how log files and crash reports are found below a profile's root, sorted and written as
 * JSON, and which log folders count as known. The tests build real folders in a temporary
 * directory and give files fixed times, because the order of the list depends on them. The last
 * test adds database rows for profiles and instances, then checks that only existing folders
 * within the data directory come back.
 */
#include "core/log/listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json/write.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace torv::log {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sets access and modification time alike, and for a link the time of the link itself, not of its
// target. The assertion only leaves this helper on failure; the calling test is marked as failed
// but goes on.
void set_mtime(const fs::path& p, std::int64_t secs, long nanos = 0) {
  timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The time is set after the write, since writing would stamp the file with the current time.
// Parent folders are made as needed, so a test can name a deep path directly.
fs::path put(const fs::path& p, const std::string& content, std::int64_t mtime) {
  fs::create_directories(p.parent_path());
  write_file(p, content);
  set_mtime(p, mtime);
  return p;
}

TEST(LogListing, RootWithoutFoldersIsEmpty) {
  TempDir dir;
  auto r = list_log_files(dir.path(), dir.path());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->empty());
  // A root that does not exist is treated like one without log folders: an empty list, not an
  // error.
  auto gone = list_log_files(dir / "deleted", dir.path());
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
}

TEST(LogListing, RegularFilesOnlyNewestFirstStable) {
  TempDir dir;
  const fs::path root = dir.path();
  put(root / ".minecraft/logs/latest.log", "12345", 2000);
  put(root / ".minecraft/logs/2026-01-01-1.log.gz", std::string("\x1f\x8b", 2), 1000);
  put(root / ".minecraft/crash-reports/crash-a.txt", "crash", 3000);
  put(root / ".minecraft/crash-reports/crash-tie.txt", "tie", 2000);
  put(root / "server/logs/latest.log", "srv", 2000);
  put(root / "server/logs/old.log", "", -5);  // before 1970 reads as 0
  // Neither folders nor links are listed, and subfolders are not entered.
  put(root / ".minecraft/logs/sub/inner.log", "x", 4000);
  // This link points to a listed file, which would otherwise appear twice. The next one points to
  // nothing and must not make the listing fail.
  fs::create_symlink(root / ".minecraft/logs/latest.log", root / ".minecraft/logs/link.log");
  fs::create_symlink(root / "nowhere", root / "server/logs/dangling.log");
  // Files elsewhere in the tree are not looked at.
  put(root / ".minecraft/other/x.log", "x", 5000);

  auto r = list_log_files(root, root);
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::string> names;
  for (const auto& e : *r) names.push_back(e.name);
  // The three entries of time 2000 keep folder order.
  ASSERT_EQ(names, (std::vector<std::string>{"crash-a.txt", "latest.log", "crash-tie.txt", "latest.log",
                                             "2026-01-01-1.log.gz", "old.log"}));
  const LogFileEntry& first = (*r)[0];
  EXPECT_EQ(first.path, (root / ".minecraft/crash-reports/crash-a.txt").string());
  EXPECT_EQ(first.size, 5u);
  EXPECT_EQ(first.modified, 3000);
  EXPECT_TRUE(first.is_crash_report);
  // Two entries are called latest.log, so the names alone cannot show their order. At equal times
  // the client's logs come first, then the crash reports, then the server's logs.
  EXPECT_EQ((*r)[1].path, (root / ".minecraft/logs/latest.log").string());
  EXPECT_FALSE((*r)[1].is_crash_report);
  EXPECT_EQ((*r)[3].path, (root / "server/logs/latest.log").string());
  EXPECT_EQ((*r)[5].modified, 0);
}

TEST(LogListing, JsonForm) {
  // The size is the largest 64-bit unsigned value. It has to come out with every digit, which it
  // would not if it passed through a double.
  LogFileEntry e{"/r/.minecraft/logs/a.log", "a.log", 18446744073709551615ull, 1700000000, true};
  EXPECT_EQ(json::write(std::vector<LogFileEntry>{e}),
            R"([{"path":"/r/.minecraft/logs/a.log","name":"a.log","size":18446744073709551615,)"
            R"("modified":1700000000,"is_crash_report":true}])");
}

TEST(LogListing, FolderThatIsAFileFailsTheWholeListing) {
  TempDir dir;
  put(dir / ".minecraft/logs/latest.log", "x", 10);
  // A plain file where a folder is expected. The good log in the other folder is not returned
  // either: the caller gets an error, not a partial list.
  put(dir / "server/logs", "not a folder", 10);
  auto r = list_log_files(dir.path(), dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "IO error: Not a directory (os error 20)");
}

TEST(LogListing, ProfileRootIsTheGameDirectorysParent) {
  struct Case {
    const char* game_dir;
    const char* root;
  } cases[] = {
      {"/data/profiles/p1/.minecraft", "/data/profiles/p1"},
      {"/data/profiles/p1/.minecraft/", "/data/profiles/p1"},
      {"/game", "/"},
      {"/", "/"},  // a root has no parent: listed itself
      {"relative", "relative"},
  };
  // The trailing slash needs care, as the standard parent_path would turn
  // /data/profiles/p1/.minecraft/ into the same folder without the slash. A bare relative name has
  // an empty parent and so stands for itself.
  for (const auto& c : cases) EXPECT_EQ(profile_log_root(c.game_dir), fs::path(c.root)) << c.game_dir;
}

TEST(LogListing, KnownFoldersStayInsideTheDataDirectory) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path data = dir.path();
  auto db = testing::migrated_database_file(data);
  const fs::path p1 = data / "profiles/p1";
  const fs::path inst = data / "instances/i1";
  // Only some of the possible folders are made. The missing ones, such as the crash reports of p1,
  // must not turn up in the result.
  fs::create_directories(p1 / ".minecraft/logs");
  fs::create_directories(inst / ".minecraft/crash-reports");
  fs::create_directories(inst / "server/logs");
  // A profile outside the data directory, and one whose logs folder links out of it.
  fs::create_directories(elsewhere / "p2/.minecraft/logs");
  fs::create_directories(data / "profiles/p3/.minecraft");
  // The recorded game directory of p3 is inside the data directory and only its logs link leads
  // out, so comparing the stored path as text would not catch it.
  fs::create_symlink(elsewhere / "p2/.minecraft/logs", data / "profiles/p3/.minecraft/logs");
  // Paths are bound as parameters, and a failed insert returns early from the lambda, so the
  // assertion stops the test before it works on missing rows.
  ASSERT_TRUE(db->with([&](state::Connection& c) -> Result<void> {
    TORV_TRY_VOID(
        c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES "
                  "('p1','P','1.21',?1), ('p2','P','1.21',?2), ('p3','P','1.21',?3)",
                  (p1 / ".minecraft").string(), (elsewhere / "p2/.minecraft").string(),
                  (data / "profiles/p3/.minecraft").string()));
    TORV_TRY_VOID(
        c.execute("INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, "
                  "mod_name, instance_dir) VALUES ('i1','I','g',1,'1.21','fabric','m',?1)",
                  inst.string()));
    return {};
  }));
  auto r = known_log_folders(*db, data);
  ASSERT_TRUE(r) << r.error().display();
  // The result holds resolved paths, so the expected ones start from the resolved data directory.
  // Otherwise the test would fail where the temporary folder is itself reached through a link.
  const fs::path base = fs::canonical(data);
  // Profiles come before instances. Both p2, which is stored outside, and p3, which links outside,
  // are left out without an error.
  EXPECT_EQ(*r,
            (std::vector<fs::path>{base / "profiles/p1/.minecraft/logs", base / "instances/i1/.minecraft/crash-reports",
                                   base / "instances/i1/server/logs"}));
}

}  // namespace
}  // namespace torv::log
