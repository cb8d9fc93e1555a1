#include "core/archive/extract.hpp"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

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

// Links that each pass a check of their own words can chain into a way out: `l1 -> .` makes
// `l1/l2` a link in the destination itself, so `..` from there is the folder above. Entries
// behind such a chain must neither make folders outside nor replace a file next to the
// destination, and the refused archive leaves no destination behind.
TEST(Extract, LinkChainsCannotLeaveTheDestination) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
  };
  const std::vector<Case> cases = {
      {"folder-behind-chain",
       {{"top/", ""}, {"top/l1", "", 0644, "."}, {"top/l1/l2", "", 0644, ".."}, {"top/l2/x/", ""}}},
      {"link-behind-chain",
       {{"top/", ""}, {"top/l1", "", 0644, "."}, {"top/l1/l2", "", 0644, ".."}, {"top/l2/y", "", 0644, "evil"}}},
      {"file-behind-chain",
       {{"top/", ""}, {"top/l1", "", 0644, "."}, {"top/l1/l2", "", 0644, ".."}, {"top/l2/y", "replaced"}}},
      // Each link checks out when it is made; the second changes where the first leads.
      {"later-link-retargets-earlier",
       {{"top/", ""},
        {"top/a", "", 0644, "b/.."},
        {"top/b", "", 0644, "."},
        {"top/a/x/", ""},
        {"top/a/y", "replaced"}}},
      {"later-link-retargets-earlier-file",
       {{"top/", ""}, {"top/a", "", 0644, "b/.."}, {"top/b", "", 0644, "."}, {"top/a/y", "replaced"}}},
      {"link-to-sibling-then-through",
       {{"top/", ""}, {"top/sub/", ""}, {"top/sub/up", "", 0644, "../.."}, {"top/sub/up/y", "replaced"}}},
  };
  for (const auto& c : cases) {
    torv::testing::TempDir d;
    const fs::path a = d / "jre.tar.gz";
    torv::testing::write_archive(a, "tar.gz", c.entries);
    // The file next to the destination that a successful escape would replace.
    { std::ofstream(d / "y") << "kept"; }
    archive::ExtractOptions opt;
    opt.strip_components = 1;
    opt.allow_internal_links = true;
    const fs::path dest = d / "staging";
    auto r = archive::extract_archive(a, dest, opt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().display().find("Zip entry has unsafe path"), std::string::npos)
        << c.name << ": " << r.error().display();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << c.name;
    EXPECT_FALSE(fs::exists(d / "x")) << c.name;
    EXPECT_FALSE(fs::is_symlink(d / "y")) << c.name;
    std::ifstream in(d / "y");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "kept") << c.name;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(d.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"jre.tar.gz", "y"})) << c.name;
  }
}

// Links whose target stays inside may be followed by later entries, as runtime archives do.
TEST(Extract, EntriesThroughInternalLinksLandInside) {
  torv::testing::TempDir d;
  torv::testing::write_archive(d / "a.tar.gz", "tar.gz",
                               {{"top/real/", ""},
                                {"top/alias", "", 0644, "real"},
                                {"top/alias/lib.so", "elf"},
                                {"top/alias/legal/", ""},
                                {"top/alias/legal/NOTICE", "", 0644, "../lib.so"}});
  archive::ExtractOptions opt;
  opt.strip_components = 1;
  opt.allow_internal_links = true;
  auto r = archive::extract_archive(d / "a.tar.gz", d / "out", opt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "out/real/lib.so")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(d / "out/real/legal")));
  EXPECT_EQ(fs::read_symlink(d / "out/real/legal/NOTICE"), "../lib.so");
}

// A name flagged UTF-8 that is not UTF-8 (60,000 bytes of it) is read without a crawl and the
// entry refused or skipped; the other entries are unaffected. The thread's locale is the same
// afterwards.
TEST(Extract, LongInvalidUtf8NamesAreHandled) {
  torv::testing::TempDir d;
  const std::string bad(60000, '\xff');
  { std::ofstream(d / "n.jar", std::ios::binary) << torv::testing::utf8_flagged_zip({{"good.so", "g"}, {bad, "b"}}); }
  const locale_t before = ::uselocale(static_cast<locale_t>(0));

  // Flattened (native jars): the name is no plain file name, so the entry is skipped.
  archive::ExtractOptions flat;
  flat.flatten = true;
  flat.zip_only = true;
  fs::create_directories(d / "natives");
  auto r = archive::extract(d / "n.jar", d / "natives", flat);
  ASSERT_TRUE(r) << static_cast<int>(r.error().kind);
  EXPECT_EQ(r->files, 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d / "natives")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"good.so"});

  // With folders kept: the name does not convert, so the entry has no name to place and is
  // passed over like the stripped top folder; nothing but the good entry lands.
  auto kept = archive::extract_archive(d / "n.jar", d / "out");
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->files, 1u);
  names.clear();
  for (const auto& e : fs::directory_iterator(d / "out")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"good.so"});
  EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), before);
}
