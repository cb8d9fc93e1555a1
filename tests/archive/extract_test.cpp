#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/archive/extract.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
namespace fs = std::filesystem;
using torv::testing::ArchiveEntry;

TEST(Extract, RuntimeLayoutKeepsModesLinksAndStripsTheTopFolder) {
  torv::testing::TempDir d;
  for (std::string fmt : {"tar.gz", "zip"}) {
    fs::path a = d / ("jre." + fmt);
    torv::testing::write_archive(a, fmt,
                                 {{"jdk-17-jre/", ""},
                                  {"jdk-17-jre/bin/java", "#!/bin/sh\n", 0755},
                                  {"jdk-17-jre/lib/libjvm.so", "elf"},
                                  {"jdk-17-jre/legal/NOTICE", "", 0644, "../lib/libjvm.so"},
                                  {"jdk-17-jre/META-INF/MANIFEST.MF", "m"}});
    archive::ExtractOptions opt;
    opt.strip_components = 1;
    opt.allow_internal_links = true;
    opt.include = [](const std::string& p) { return !p.starts_with("META-INF/"); };
    fs::path out = d / ("out-" + fmt);
    auto r = archive::extract_archive(a, out, opt);
    ASSERT_TRUE(r) << fmt << ": " << r.error().display();
    EXPECT_EQ(r->files, 2u);
    struct stat st {};
    ASSERT_EQ(stat((out / "bin/java").c_str(), &st), 0) << fmt;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << fmt;
    EXPECT_EQ(fs::read_symlink(out / "legal/NOTICE"), "../lib/libjvm.so");
    EXPECT_FALSE(fs::exists(out / "META-INF"));
  }
}

TEST(Extract, HostileEntriesAreRefused) {
  torv::testing::TempDir d;
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    bool links_allowed;
  };
  const std::vector<Case> cases = {
      {"dotdot", {{"a/../../evil.txt", "x"}}, true},
      {"absolute", {{"/tmp/evil.txt", "x"}}, true},
      {"link-out", {{"link", "", 0644, "../../outside"}}, true},
      {"link-abs", {{"link", "", 0644, "/etc/passwd"}}, true},
      {"link-any", {{"link", "", 0644, "inside.txt"}}, false},
      {"write-through-link", {{"dir", "", 0644, "."}, {"dir/../../x", "x"}}, true},
  };
  for (const auto& c : cases) {
    fs::path a = d / (c.name + ".tar.gz");
    torv::testing::write_archive(a, "tar.gz", c.entries);
    archive::ExtractOptions opt;
    opt.allow_internal_links = c.links_allowed;
    auto r = archive::extract_archive(a, d / ("out-" + c.name), opt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().display().find("Zip entry has unsafe path"), std::string::npos) << r.error().display();
  }
  EXPECT_FALSE(fs::exists(d.path().parent_path() / "evil.txt"));
}

TEST(Extract, SizeLimit) {
  torv::testing::TempDir d;
  torv::testing::write_archive(d / "big.zip", "zip", {{"a.bin", std::string(10000, 'a')}});
  archive::ExtractOptions opt;
  opt.max_total_bytes = 4096;
  auto r = archive::extract_archive(d / "big.zip", d / "out", opt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("larger than allowed"), std::string::npos);
  EXPECT_FALSE(archive::extract_archive(d / "missing.zip", d / "out2"));
}
