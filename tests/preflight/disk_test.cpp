/*
 * Feeds made-up volume figures to the free-space check and compares the resulting issue, so the
 * verdicts do not depend on the machine's real disk. The injected query also records which path it
 * was asked about, and it can fail to show what an unmeasurable volume leads to. The last test
 * drops the injection and runs the real query against a temporary folder.
 */
#include "core/preflight/disk.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace torv::preflight {
namespace {

struct Case {
  std::uint64_t bytes;
  const char* code;  // nullptr: no issue
  const char* shown;
};

TEST(DiskSpace, ThresholdsAndShownFigures) {
  // Both limits are exclusive: exactly 4 GiB (4294967296) raises nothing, exactly 2 GiB
  // (2147483648) still only warns, and one byte less blocks. The verdict comes from the bytes, not
  // the rounded figure: 2147483647 is shown as "2.0" and is still no_disk.
  const Case cases[] = {
      {4294967296ULL, nullptr, nullptr},
      {4294967295ULL, "low_disk", "4.0"},
      {2147483648ULL, "low_disk", "2.0"},
      {2415919104ULL, "low_disk", "2.2"},  // exactly 2.25 GiB: the tie goes to the even digit
      {2952790016ULL, "low_disk", "2.8"},  // exactly 2.75 GiB
      {3221225472ULL, "low_disk", "3.0"},
      {2147483647ULL, "no_disk", "2.0"},
      {1610612736ULL, "no_disk", "1.5"},
      {0, "no_disk", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto issue = check_disk_space("/", [&](const std::filesystem::path&) {
      return Result<VolumeSpace>(VolumeSpace{c.bytes, 0, 4096});
    });
    if (!c.code) {
      EXPECT_FALSE(issue);
      continue;
    }
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->code, c.code);
    EXPECT_EQ(issue->raw, "available_bytes=" + std::to_string(c.bytes));
    EXPECT_FALSE(issue->remediation_url);
    // Wrapping the code in std::string compares the characters; two const char* would compare
    // addresses.
    if (std::string(c.code) == "low_disk") {
      EXPECT_EQ(issue->title, "Low disk space");
      EXPECT_EQ(issue->explanation,
                std::string("You have ") + c.shown + " GB free. Minecraft + mod assets can easily use several GB.");
      EXPECT_EQ(issue->remediation,
                "Keep an eye on free space \u2014 you may need to clear some out if the launch fails.");
    } else {
      EXPECT_EQ(issue->title, "Not enough disk space");
      EXPECT_EQ(issue->explanation,
                std::string("Torv needs at least 2 GB free to download Minecraft and the Java runtime. Only ") +
                    c.shown + " GB is available.");
      EXPECT_EQ(issue->remediation, "Free up some space and try again.");
    }
  }
}

TEST(DiskSpace, ProbesNearestExistingAncestor) {
  testing::TempDir dir;
  // Three levels are missing, so the search has to climb to the temporary folder itself. The 10
  // GiB returned below is above both limits, which keeps the issue empty.
  const auto missing = dir / "not/yet/there";
  std::filesystem::path probed;
  auto issue = check_disk_space(missing, [&](const std::filesystem::path& p) {
    probed = p;
    return Result<VolumeSpace>(VolumeSpace{10ULL << 30, 0, 0});
  });
  EXPECT_FALSE(issue);
  EXPECT_EQ(probed, dir.path());
  // A relative path with no existing part ends at the current folder rather than at an empty path.
  EXPECT_EQ(disk_probe_path("relative/missing/path"), std::filesystem::path("."));
}

TEST(DiskSpace, FailedProbeYieldsNoIssue) {
  // A volume that cannot be measured is not reported as full, so a failed probe does not hold up a
  // launch.
  auto issue = check_disk_space(
      "/", [](const std::filesystem::path&) { return Result<VolumeSpace>(fail(CoreError::io("unreachable volume"))); });
  EXPECT_FALSE(issue);
}

TEST(DiskSpace, StatvfsMeasuresAnExistingFolder) {
  testing::TempDir dir;
  auto v = query_free_disk_space(dir.path());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_GT(v->total_bytes, 0u);
  EXPECT_LE(v->available_bytes, v->total_bytes);
  EXPECT_GT(v->cluster_bytes, 0u);
  // The query itself does not climb to a parent; a caller with a path that may not exist needs
  // disk_probe_path first.
  EXPECT_FALSE(query_free_disk_space(dir / "missing"));
}

}  // namespace
}  // namespace torv::preflight
