/*
 * Builds small folder trees with known byte counts and checks how they are measured, cleared and
 * removed. Measuring adds up file sizes and reports them in units of 1048576 bytes, while the walk
 * beneath it has its own rules for links, cycles and folders it cannot list. Clearing empties the
 * cache but leaves a fixed skeleton behind, and removal treats a missing folder as done. Several
 * tests change permission bits, so their outcome depends on whether they run as root.
 */
#include "core/cleanup/disk_usage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "core/json/write.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::cleanup {
namespace {

namespace fs = std::filesystem;
using torv::testing::TempDir;
using torv::testing::write_file;

// The uint64_t start value sets the type of the running total; a plain 0 would add up in int.
std::uint64_t sum(const std::vector<std::uint64_t>& v) { return std::accumulate(v.begin(), v.end(), std::uint64_t{0}); }

TEST(DiskUsage, MeasuresTheThreeFolders) {
  TempDir dir;
  const fs::path d = dir.path();
  // None of the measured folders exists yet, and each counts as 0.0 instead of causing an error.
  EXPECT_EQ(json::write(measure_disk_usage(d)), R"({"instances_mb":0.0,"cache_mb":0.0,"java_mb":0.0,"total_mb":0.0})");

  write_file(d / "cache/versions/a.jar", std::string(1048576, 'x'));
  write_file(d / "instances/i1/one", "x");
  write_file(d / "profiles/p/big", std::string(5000, 'x'));  // not measured
  write_file(d / "logs/l", std::string(5000, 'x'));
  auto u = measure_disk_usage(d);
  EXPECT_EQ(u.cache_mb, 1.0);
  // One byte is 1/1048576, a power of two that a double holds exactly, so exact comparison works
  // here and below.
  EXPECT_EQ(u.instances_mb, 9.5367431640625e-7);
  EXPECT_EQ(u.java_mb, 0.0);
  // 1048576 + 1 bytes: the 5000-byte files under profiles and logs must not show up in the total.
  EXPECT_EQ(u.total_mb, static_cast<double>(1048577) / 1048576.0);
}

TEST(DiskUsage, TotalIsScaledFromTheIntegerSum) {
  TempDir dir;
  const fs::path d = dir.path();
  // Three sizes whose scaled doubles would not add up exactly to the scaled integer sum.
  write_file(d / "instances/a", std::string(3, 'x'));
  write_file(d / "cache/b", std::string(5, 'x'));
  write_file(d / "java/c", std::string(7, 'x'));
  auto u = measure_disk_usage(d);
  EXPECT_EQ(u.total_mb, 15.0 / 1048576.0);
}

TEST(DiskUsage, WalkFollowsFolderLinksButNotCycles) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "outside/target.bin", std::string(100, 'x'));
  write_file(d / "root/own", std::string(10, 'x'));
  fs::create_directory_symlink(d / "outside", d / "root/link_to_outside");
  fs::create_symlink(d / "outside/target.bin", d / "root/file_link");
  fs::create_directory_symlink(d / "root", d / "root/loop");  // a cycle back to the root
  fs::create_directories(d / "root/locked");
  // This has to be written before the mode drops to 0, since afterwards an ordinary user could not
  // create anything inside.
  write_file(d / "root/locked/hidden", std::string(1000, 'x'));
  ::chmod((d / "root/locked").c_str(), 0);

  auto sizes = folder_size_walk(d / "root");
  // A link to a file counts as the length of its stored target path, not the 100 bytes it points
  // to. The 100 in the sums below comes from following link_to_outside, and loop adds nothing.
  const auto link_size = fs::read_symlink(d / "root/file_link").string().size();
  if (::geteuid() == 0) {
    // root can list the locked folder anyway
    EXPECT_EQ(sum(sizes), 10 + 100 + link_size + 1000);
  } else {
    // For an ordinary user the locked folder is passed over: its 1000 bytes are missing, but the
    // rest of the walk still counts.
    EXPECT_EQ(sum(sizes), 10 + 100 + link_size);
  }
  EXPECT_TRUE(folder_size_walk(d / "missing").empty());
  ::chmod((d / "root/locked").c_str(), 0755);
}

TEST(ClearCache, LeavesExactlyTheThreeEmptyFolders) {
  TempDir dir;
  const fs::path d = dir.path();
  runtime::Runtime rt(1, 1);

  // No cache: success, and still no cache.
  ASSERT_TRUE(clear_download_cache(d, &rt));
  EXPECT_FALSE(fs::exists(d / "cache"));

  write_file(d / "cache/assets/objects/ab/abcd", "x");
  write_file(d / "cache/libraries/x.jar", "x");
  write_file(d / "cache/versions/1.21.1/1.21.1.jar", "x");
  write_file(d / "cache/extra/thing", "x");
  write_file(d / "cache/loose", "x");
  write_file(d / "keep/precious", "p");
  // The link checks that clearing stays inside the cache. The read-only mode set next on the loose
  // file must not stop its removal, because unlinking needs write permission on the folder, not on
  // the file.
  fs::create_directory_symlink(d / "keep", d / "cache/link_out");
  ::chmod((d / "cache/loose").c_str(), 0444);

  ASSERT_TRUE(clear_download_cache(d, &rt));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d / "cache")) {
    names.push_back(e.path().filename().string());
    EXPECT_TRUE(e.is_directory());
    EXPECT_TRUE(fs::is_empty(e.path()));
  }
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"assets", "libraries", "versions"}));
  // The link was removed, not followed.
  EXPECT_EQ(torv::testing::read_file(d / "keep/precious"), "p");
  rt.shutdown();
}

TEST(ClearCache, RemovalFailureIsAnInstanceError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
  TempDir dir;
  const fs::path d = dir.path();
  // With its folder set to 0555 this file cannot be unlinked, which makes the clearing fail
  // partway.
  write_file(d / "cache/versions/v/file", "x");
  ::chmod((d / "cache/versions/v").c_str(), 0555);
  // The runtime argument can be left out, unlike in the test above.
  auto r = clear_download_cache(d);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Instance error: Clear cache: ")) << r.error().display();
  ::chmod((d / "cache/versions/v").c_str(), 0755);
}

TEST(RemoveInstanceDir, MissingIsSuccessAndTreeGoes) {
  TempDir dir;
  EXPECT_TRUE(remove_instance_dir(dir / "nope"));
  write_file(dir / "inst/.minecraft/saves/w/level.dat", "x");
  EXPECT_TRUE(remove_instance_dir(dir / "inst"));
  EXPECT_FALSE(fs::exists(dir / "inst"));
}

}  // namespace
}  // namespace torv::cleanup
