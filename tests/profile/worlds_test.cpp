// Worlds of a game directory: level names from gzip NBT level.dat files and the list order.

#include "core/minecraft/worlds.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/json/write.hpp"
#include "core/state/db.hpp"
#include "tests/profile/nbt_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

namespace torv::minecraft {
namespace {

namespace fs = std::filesystem;
namespace nbt = torv::testing::nbt;
using namespace std::string_literals;
using torv::testing::TempDir;
using torv::testing::write_file;

// A level.dat's NBT: the level name inside the "Data" compound, after other tags.
std::string level_nbt(std::string_view level_name) {
  // Tag type 10 opens a compound, which runs until its end tag; kEnd closes "Data" here.
  return nbt::root(nbt::tag(10, "Data") + nbt::int_tag("version", 19133) + nbt::str_tag("LevelName", level_name) +
                   nbt::kEnd);
}

// Call this after the last write to the file, since writing sets the time anew. Seconds may be
// negative for times before 1970.
void set_mtime(const fs::path& p, std::int64_t seconds) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// level_dat is written as given, so the caller chooses between gzip and raw bytes. The returned
// folder lets callers append "level.dat" to set its time.
fs::path make_world(const fs::path& saves, const std::string& folder, const std::string& level_dat) {
  fs::create_directories(saves / folder);
  write_file(saves / folder / "level.dat", level_dat);
  return saves / folder;
}

TEST(LevelDat, LevelNameTable) {
  std::string good = nbt::gzip(level_nbt("My World"));
  std::string bad_crc = good;
  // The gzip trailer is eight bytes, four of CRC-32 and then four of length, so size - 5 is the
  // last CRC byte. XOR with a nonzero mask is sure to change it.
  bad_crc[bad_crc.size() - 5] ^= 0x55;  // the CRC-32 in the gzip trailer
  // A declared length that runs past the end; a well-formed tag follows inside that length.
  std::string overlong = nbt::root(nbt::tag(8, "LevelName") + nbt::u16(500) + nbt::str_tag("LevelName", "Later"));
  // An empty name and no name are different results: "" was read from the file, nullopt means
  // nothing usable was found.
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> name;
  };
  // A name that is not valid UTF-8 is given up whole, not repaired. The cut stream loses the eight
  // trailer bytes and two before them. In "no length bytes" only one of the two length bytes is
  // there, and the s suffix keeps the zero bytes in the literal.
  const Case cases[] = {
      {"plain", good, "My World"},
      {"non-ASCII UTF-8 unchanged", nbt::gzip(level_nbt("W\xC3\xB6rld \xF0\x9F\x8C\x8D ")),
       "W\xC3\xB6rld \xF0\x9F\x8C\x8D "},
      {"empty name", nbt::gzip(level_nbt("")), ""},
      {"first match counts", nbt::gzip(nbt::root(nbt::str_tag("LevelName", "One") + nbt::str_tag("LevelName", "Two"))),
       "One"},
      {"found at any depth", nbt::gzip(nbt::root(nbt::tag(10, "a") + nbt::tag(10, "b") + level_nbt("Deep"))), "Deep"},
      {"raw NBT is not gzip", level_nbt("Raw"), std::nullopt},
      {"damaged checksum", bad_crc, std::nullopt},
      {"stream cut short", good.substr(0, good.size() - 10), std::nullopt},
      {"no LevelName", nbt::gzip(nbt::root(nbt::str_tag("Other", "x"))), std::nullopt},
      {"length past the end", nbt::gzip(overlong), std::nullopt},
      {"no length bytes", nbt::gzip("\x08\x00\x09LevelName\x00"s), std::nullopt},
      {"modified UTF-8 NUL", nbt::gzip(level_nbt("a\xC0\x80")), std::nullopt},
      {"surrogate form", nbt::gzip(level_nbt("\xED\xA0\xBC\xED\xBF\xB0")), std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "level.dat", c.file);
    EXPECT_EQ(read_level_dat(dir.path()), c.name) << c.what;
  }
  // A folder without level.dat gives the same answer as a damaged file.
  TempDir none;
  EXPECT_EQ(read_level_dat(none.path()), std::nullopt);
}

TEST(LevelDat, InflatedSizeIsBounded) {
  TempDir dir;
  // A name behind a megabyte of padding: found with the default bound, not with a small one.
  write_file(dir / "level.dat", nbt::gzip(nbt::root(nbt::tag(7, "pad") + nbt::i32(1 << 20) +
                                                    std::string(1 << 20, '\0') + nbt::str_tag("LevelName", "Far"))));
  EXPECT_EQ(read_level_dat(dir.path()), "Far");
  // The limit applies to inflated bytes, not to the file, which is small because zeros compress
  // well. 65536 bytes end inside the 1048576 bytes of padding, so the name is never reached.
  EXPECT_EQ(read_level_dat(dir.path(), 64 * 1024), std::nullopt);
}

// Neither case is an error: the first directory lacks only "saves", the second does not exist at
// all.
TEST(Worlds, MissingSavesFolderListsEmpty) {
  TempDir dir;
  EXPECT_TRUE(list_worlds(dir.path()).empty());
  EXPECT_TRUE(list_worlds(dir / "no-such-game-dir").empty());
}

TEST(Worlds, ListedFromASavesFolderInTheirOrder) {
  TempDir dir;
  auto saves = dir / "saves";
  set_mtime(make_world(saves, "hundred", nbt::gzip(level_nbt("Hundred"))) / "level.dat", 100);
  // An unreadable level.dat still makes a world, shown under its folder name. The readable but
  // empty name of "two-hundred" stays empty, so the fallback is for missing names only.
  set_mtime(make_world(saves, "three-hundred", level_nbt("raw, not gzip")) / "level.dat", 300);
  set_mtime(make_world(saves, "two-hundred", nbt::gzip(level_nbt(""))) / "level.dat", 200);
  // A time before 1970 is reported as null and sorts last.
  set_mtime(make_world(saves, "before-1970", nbt::gzip(level_nbt("Old"))) / "level.dat", -100);
  // Not worlds: a plain file, a folder without level.dat, a folder whose name is not Unicode.
  write_file(saves / "notes.txt", "x");
  fs::create_directories(saves / "empty-folder");
  // With the highest time of all, this folder would head the list if it were let in.
  set_mtime(make_world(saves, "bad\xFFname", nbt::gzip(level_nbt("Bad"))) / "level.dat", 400);

  auto worlds = list_worlds(dir.path());
  EXPECT_EQ(json::write(worlds),
            R"([{"folder_name":"three-hundred","display_name":"three-hundred","last_played_at":300},)"
            R"({"folder_name":"two-hundred","display_name":"","last_played_at":200},)"
            R"({"folder_name":"hundred","display_name":"Hundred","last_played_at":100},)"
            R"({"folder_name":"before-1970","display_name":"Old","last_played_at":null}])");
}

TEST(Worlds, EqualTimesKeepTheListingOrder) {
  TempDir dir;
  auto saves = dir / "saves";
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    set_mtime(make_world(saves, name, nbt::gzip(level_nbt(name))) / "level.dat", 500);
  }
  // This one must move to the front, which shows that the list was sorted and not just returned as
  // read.
  set_mtime(make_world(saves, "newest", nbt::gzip(level_nbt("N"))) / "level.dat", 900);
  // The expected order is whatever the file system yields, which need not be alphabetical. Nothing
  // may be added to the folder between this pass and list_worlds.
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(saves))
    if (e.path().filename() != "newest") listing.push_back(e.path().filename().string());

  auto worlds = list_worlds(dir.path());
  ASSERT_EQ(worlds.size(), 6u);
  EXPECT_EQ(worlds[0].folder_name, "newest");
  // Index 0 is taken by "newest", so the equal ones start at 1.
  for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(worlds[i + 1].folder_name, listing[i]);
}

TEST(Worlds, CommandListsTheProfilesWorlds) {
  torv::testing::TestApp app;
  auto game_dir = app.data_dir() / "profiles" / "w" / ".minecraft";
  ASSERT_TRUE(app.state().db->with([&](state::Connection& c) {
    // The row is inserted directly so that its game directory is a path this test controls;
    // nothing has been created on disk yet.
    return c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('w', 'W', '1.21', ?1)",
                     game_dir.string());
  }));
  EXPECT_EQ(app.call("list_profile_worlds", R"({"profileId":"w"})"), "ok:[]");
  // The profile row is unchanged between the two calls, so the second answer comes from reading
  // the folder again.
  set_mtime(make_world(game_dir / "saves", "World1", nbt::gzip(level_nbt("Castle"))) / "level.dat", 1700000000);
  EXPECT_EQ(app.call("list_profile_worlds", R"({"profileId":"w"})"),
            R"(ok:[{"folder_name":"World1","display_name":"Castle","last_played_at":1700000000}])");
}

}  // namespace
}  // namespace torv::minecraft
