// World zips and the deployment zip: names, order, methods, exclusions, the enclosed-name rule.
#include "core/sync/zip.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/parties/deploy/bundle.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;
using torv::testing::ArchiveEntry;
using torv::testing::TempDir;

namespace {

// Each file's content is built from its own relative path, so a test that unpacks a zip can tell
// from the text whether an entry landed under the right name.
void files(const fs::path& root, const std::vector<std::string>& rels) {
  for (const auto& r : rels) write_file(root / r, "content of " + r);
}

// Names come back in the order the zip lists them. Sorting them here would hide an ordering error
// from the tests that compare this list.
std::vector<std::string> names(const fs::path& zip) {
  std::vector<std::string> out;
  for (const auto& e : zip_entries(zip)) out.push_back(e.name);
  return out;
}

// Directory iteration has no fixed order, so the list is sorted before anyone compares it. Only
// regular files are listed: an empty folder never shows up in the result and needs a check of its
// own.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Method 0 is stored and 8 is deflate. The names probe the edges of the region rule: "R.1.0.MCA"
// is stored, so the extension is matched without regard to case, while "notes.mcab" is deflated
// because it merely begins like the extension. The order is byte-wise, which puts "R" (0x52)
// before "r" (0x72).
TEST(WorldZip, EntriesSortedWithRegionFilesStored) {
  TempDir t;
  files(t / "w", {"level.dat", "region/r.0.0.mca", "data/raids.dat", "region/R.1.0.MCA", "notes.mcab", "session.lock"});
  // A folder without files gets no entry of its own, so it is missing from the list below and from
  // the unpacked copy.
  fs::create_directories(t / "w/empty");
  auto packed = sync::zip_world_folder(t / "w", t / "w.zip");
  ASSERT_TRUE(packed) << packed.error().display();
  EXPECT_EQ(zip_entries(t / "w.zip"), (std::vector<ZipEntryInfo>{{"data/raids.dat", 8},
                                                                 {"level.dat", 8},
                                                                 {"notes.mcab", 8},
                                                                 {"region/R.1.0.MCA", 0},
                                                                 {"region/r.0.0.mca", 0},
                                                                 {"session.lock", 8}}));
  EXPECT_EQ(packed->size_bytes, fs::file_size(t / "w.zip"));
  // The digest in the result is compared with one computed separately from the finished file, so
  // it has to cover every byte of the zip, the central directory included.
  EXPECT_EQ(packed->sha256, *archive::sha256_file_hex(t / "w.zip"));

  // An unchanged folder packs to the same bytes; the unpacked copy is the same tree.
  ASSERT_TRUE(sync::zip_world_folder(t / "w", t / "again.zip"));
  // This holds only while entry order and entry metadata depend on the folder alone. Anything that
  // differs from one run to the next would break it.
  EXPECT_EQ(read_file(t / "w.zip"), read_file(t / "again.zip"));
  ASSERT_TRUE(sync::unzip_to_folder(t / "w.zip", t / "out"));
  EXPECT_EQ(tree(t / "out"), tree(t / "w"));
  EXPECT_FALSE(fs::exists(t / "out/empty"));
  EXPECT_EQ(read_file(t / "out/region/r.0.0.mca"), "content of region/r.0.0.mca");
}

// Paths are ordered component by component, not as whole strings. As plain strings "a.b" would
// come before "a/a", because "." is 0x2E and "/" is 0x2F; by component, "a" is a prefix of "a.b"
// and sorts ahead of it.
TEST(WorldZip, PathPrefixSortsFirstAndLinkCyclesEnd) {
  TempDir t;
  files(t / "w", {"a/b", "a.b", "a/a"});
  // The target ".." is resolved from the link's own folder, w/a, so it points at w. A walk that
  // followed it blindly would go on to a/up/a/a, a/up/a/up/a/a and so on.
  fs::create_directory_symlink("..", t / "w/a/up");
  auto packed = sync::zip_world_folder(t / "w", t / "w.zip");
  ASSERT_TRUE(packed) << packed.error().display();
  // "a" < "a.b" byte-wise; the link back up to the world folder is not entered again.
  EXPECT_EQ(names(t / "w.zip"), (std::vector<std::string>{"a/a", "a/b", "a.b"}));
}

// Bytes this thread has read through read(2) and its kind so far ("rchar").
std::uint64_t thread_bytes_read() {
  // The counter covers the calling thread alone, so other threads cannot disturb the measurement.
  // It also counts reads served from the page cache, which makes the figure independent of what is
  // already in memory.
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line is a key with its colon, a space and a number, so extraction by whitespace yields
  // pairs and the key keeps the colon.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/thread-self/io";
  return 0;
}

TEST(WorldZip, DigestIsTakenWhileWritingNotByReadingTheZipBack) {
  TempDir t;
  // Region files are stored, so the zip is about as large as what it packs.
  std::string region(4 << 20, '\0');
  // Fills the region with varied bytes from a multiplicative sequence: byte 0 is 0 and byte 1 is
  // the low byte of 2654435761 >> 13, which is 187. The content is the same on every run.
  for (std::size_t i = 0; i < region.size(); ++i) region[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(t / "w/region/r.0.0.mca", region);
  write_file(t / "w/level.dat", "lvl");
  const std::uint64_t before = thread_bytes_read();
  auto packed = sync::zip_world_folder(t / "w", t / "w.zip");
  // The difference has to be taken before sha256_file_hex runs below, since that call reads the
  // whole zip on this same thread and would be counted too.
  const std::uint64_t read = thread_bytes_read() - before;
  ASSERT_TRUE(packed) << packed.error().display();
  EXPECT_EQ(packed->sha256, *archive::sha256_file_hex(t / "w.zip"));
  // The lower bound shows that the counter really sees the packing. If the reads moved to another
  // thread or to a memory mapping, the upper bound alone would pass without proving anything. With
  // 4 MiB of region data the upper limit is about 6 MiB, while a second pass over the zip would
  // bring the total to about 8 MiB.
  EXPECT_GE(read, region.size());
  // Reading the zip back for its digest would double this.
  EXPECT_LT(read, region.size() + packed->size_bytes / 2) << read << " bytes read";
}

// The near misses matter most here. "config/logs/notes.txt" stays because the logs folder is left
// out only at the top level, and "Logs/kept.txt" stays because the folder name is matched with its
// case. Log files, by contrast, are dropped at any depth, as "config/debug.log" and
// "config/old.log.gz" show. The jar is stored, the rest deflated.
TEST(DeploymentZip, LeavesOutLogsCachesAndLauncherFiles) {
  TempDir t;
  files(t / "mc", {"saves/World/level.dat", "saves/World/session.lock", "mods/example.jar", "logs/latest.log",
                   "crash-reports/x.txt", "config/debug.log", "config/old.log.gz", "usercache.json",
                   "config/logs/notes.txt", "Logs/kept.txt", "versions/1.21/x.json", "options.txt"});
  auto packed = parties::zip_instance_for_deployment(t / "mc", t / "d.zip");
  ASSERT_TRUE(packed) << packed.error().display();
  EXPECT_EQ(zip_entries(t / "d.zip"), (std::vector<ZipEntryInfo>{{"Logs/kept.txt", 8},
                                                                 {"config/logs/notes.txt", 8},
                                                                 {"mods/example.jar", 0},
                                                                 {"options.txt", 8},
                                                                 {"saves/World/level.dat", 8}}));

  // The source folder is checked before the output is opened, so a failed call leaves no empty zip
  // behind.
  auto missing = parties::zip_instance_for_deployment(t / "nope", t / "n.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Instance error: .minecraft dir not found: " + (t / "nope").string());
  EXPECT_FALSE(fs::exists(t / "n.zip"));
}

TEST(WorldZip, EnclosedNameRule) {
  struct Case {
    std::string name;
    bool enclosed;
  };
  // The rule follows the depth of the path: "a/../b.txt" goes 1, 0, 1 and passes, "a/../../x"
  // drops to -1 and fails. A backslash counts as a separator, and a drive prefix is refused even
  // without a slash after it. The last name needs its explicit length, because a plain literal
  // would end at the NUL and test just "a".
  for (const auto& c : std::vector<Case>{{"level.dat", true},
                                         {"a/../b.txt", true},
                                         {"./a/./b", true},
                                         {"a\\b", true},
                                         {"../x", false},
                                         {"..\\x", false},
                                         {"a/../../x", false},
                                         {"/x", false},
                                         {"\\x", false},
                                         {"C:/x", false},
                                         {"c:x", false},
                                         {"\\\\s\\x", false},
                                         {"\\\\?\\C:\\x", false},
                                         {std::string("a\0b", 3), false}})
    EXPECT_EQ(archive::is_enclosed_entry_name(c.name), c.enclosed) << c.name;
}

TEST(WorldUnzip, UnsafeEntriesAreRefusedAndNothingLandsOutside) {
  for (const std::string bad : {"../evil.txt", "/abs.txt", "C:/x.txt", "\\\\s\\x", "..\\x"}) {
    TempDir t;
    // The bad entry sits between two good ones. The missing after.txt shows that the first refusal
    // ends the unpacking instead of skipping one entry.
    write_file(t / "z.zip",
               torv::testing::utf8_flagged_zip({{"ok.txt", "fine"}, {bad, "evil"}, {"after.txt", "later"}}));
    write_file(t / "target/old.txt", "old");
    auto r = sync::unzip_to_folder(t / "z.zip", t / "target");
    ASSERT_FALSE(r) << bad;
    // The ZIP reader hands names over with "/" for each backslash.
    std::string named = bad;
    std::replace(named.begin(), named.end(), '\\', '/');
    EXPECT_EQ(r.error().display(), "Instance error: Zip entry has unsafe path: " + named);
    // The target was emptied first; entries before the bad one stay, nothing lands elsewhere.
    EXPECT_EQ(tree(t / "target"), (std::vector<std::string>{"ok.txt"})) << bad;
    // Listing the whole scratch folder catches a file written beside the target, which is where
    // "../evil.txt" would go.
    EXPECT_EQ(tree(t.path()), (std::vector<std::string>{"target/ok.txt", "z.zip"})) << bad;
  }
}

TEST(WorldUnzip, DotDotInsideLandsInTargetAndLinksAreRefused) {
  TempDir t;
  write_file(t / "z.zip", torv::testing::utf8_flagged_zip({{"a/../b.txt", "b"}}));
  ASSERT_TRUE(sync::unzip_to_folder(t / "z.zip", t / "target"));
  // The name is resolved before writing, so the file sits directly in the target. Folders are not
  // part of this list.
  EXPECT_EQ(tree(t / "target"), (std::vector<std::string>{"b.txt"}));

  // The name "x" is harmless in itself; the entry is refused for being a link, with the same
  // message as an escaping path.
  torv::testing::write_archive(t / "link.zip", "zip", {ArchiveEntry{"x", "", 0644, "/etc"}});
  auto r = sync::unzip_to_folder(t / "link.zip", t / "target");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Instance error: Zip entry has unsafe path: x");
}

TEST(WorldUnzip, NotAZipLeavesTheTargetEmpty) {
  TempDir t;
  write_file(t / "z.zip", "this is not a zip");
  write_file(t / "target/old.txt", "old");
  // The target is cleared before the archive is opened, so old.txt is lost even though nothing can
  // be unpacked.
  auto r = sync::unzip_to_folder(t / "z.zip", t / "target");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Instance error: Read world zip: ")) << r.error().display();
  EXPECT_TRUE(fs::is_directory(t / "target"));
  EXPECT_TRUE(fs::is_empty(t / "target"));
}

TEST(WorldUnzip, UnknownMethodNamesTheEntryIndex) {
  TempDir t;
  std::string zip = torv::testing::utf8_flagged_zip({{"a.txt", "first"}, {"level.dat", "abc"}});
  // The second entry claims a compression method no reader knows (local header and directory).
  std::size_t local = zip.find(std::string("PK\x03\x04", 4), 1);
  // The search for the local header starts at offset 1 to pass over the first entry's header at
  // offset 0. The directory has to be searched twice, as its first record belongs to a.txt.
  std::size_t central = zip.find(std::string("PK\x01\x02", 4));
  central = zip.find(std::string("PK\x01\x02", 4), central + 1);
  // The method field is at offset 8 in a local header and at offset 10 in a directory record. It
  // is two bytes, low byte first, so setting the first byte is enough. Both copies are changed so
  // that they agree.
  zip[local + 8] = zip[central + 10] = 97;
  write_file(t / "z.zip", zip);
  auto r = sync::unzip_to_folder(t / "z.zip", t / "target");
  ASSERT_FALSE(r);
  // Entries are counted from 0, so the second one is reported as 1.
  EXPECT_TRUE(r.error().display().starts_with("Instance error: Read zip entry 1: ")) << r.error().display();
  EXPECT_EQ(read_file(t / "target/a.txt"), "first");
}

TEST(WorldUnzip, ByteLimitStopsABomb) {
  TempDir t;
  write_file(t / "big/level.dat", std::string(1 << 20, '\0'));
  ASSERT_TRUE(sync::zip_world_folder(t / "big", t / "bomb.zip"));
  EXPECT_LT(fs::file_size(t / "bomb.zip"), 1u << 14);
  // The zip is under 16 KiB and the limit is 64 KiB, so the limit must be counting unpacked bytes:
  // the 1 MiB entry exceeds it, the archive file does not.
  auto r = sync::unzip_to_folder(t / "bomb.zip", t / "target", 64 * 1024);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Instance error: Extract " + (t / "target/level.dat").string()))
      << r.error().display();
}

TEST(WorldZip, DigestOfEmptyFileAndMissingFile) {
  TempDir t;
  write_file(t / "empty", "");
  // This is the well-known SHA-256 of empty input: an empty file is a valid input and not an
  // error.
  EXPECT_EQ(*archive::sha256_file_hex(t / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto missing = archive::sha256_file_hex(t / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Instance error: Open " + (t / "none").string() + ": "));
}
