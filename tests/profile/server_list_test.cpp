// The server list of a game directory on disk and the profile server commands.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/minecraft/servers.hpp"
#include "core/profile/servers.hpp"
#include "core/state/db.hpp"
#include "tests/profile/nbt_builder.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

namespace torv::minecraft {
namespace {

namespace fs = std::filesystem;
namespace nbt = torv::testing::nbt;
using namespace std::string_literals;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;

// Each pair holds one character in two encodings: four bytes of plain UTF-8, as list entries and
// command replies carry it, and two three-byte surrogates, as servers.dat stores it.
const std::string kCastleUtf8 = "\xF0\x9F\x8F\xB0";
const std::string kCastleModified = "\xED\xA0\xBC\xED\xBF\xB0";
const std::string kGrinUtf8 = "\xF0\x9F\x98\x80";
const std::string kGrinModified = "\xED\xA0\xBD\xED\xB8\x80";

// Two entries as the game writes them (names with characters beyond U+FFFF as surrogate
// pairs), between them one that will be removed.
const std::string kCastleEntry = nbt::str_tag("name", "Castle " + kCastleModified) +
                                 nbt::str_tag("ip", "castle.example") + nbt::byte_tag("hidden", 0);
// The port is not the default one, so it has to survive a rewrite, as do the icon and the texture
// flag.
const std::string kFunEntry = nbt::str_tag("name", kGrinModified + " fun") + nbt::str_tag("ip", "fun.example:25566") +
                              nbt::str_tag("icon", "iVBORw0KGgo=") + nbt::byte_tag("acceptTextures", 1);
const std::string kLobbyEntry = nbt::str_tag("name", "Lobby") + nbt::str_tag("ip", "lobby");

// Puts a list into one string for comparison. Icon and flags are left out, so tests that care
// about them check them separately.
std::string names(const std::vector<ServerEntry>& list) {
  std::string out;
  for (const auto& e : list) out += e.name + "|" + e.ip + ";";
  return out;
}

TEST(ServerListFiles, MissingFileListsEmptyAndDamagedFileToo) {
  TempDir dir;
  // Loading reports no failure for a missing, an empty or a compressed file; each simply lists as
  // empty.
  EXPECT_TRUE(load_server_list(nullptr, dir.path()).empty());
  write_file(dir / "servers.dat", "");
  EXPECT_TRUE(load_server_list(nullptr, dir.path()).empty());
  write_file(dir / "servers.dat", nbt::gzip(nbt::root("")));
  EXPECT_TRUE(load_server_list(nullptr, dir.path()).empty());
}

TEST(ServerListFiles, SavedFileMatchesTheEncodingAndLeavesNoTempFile) {
  TempDir dir;
  // None of these folders exist yet, so the save has to create the whole path.
  auto game = dir / "profiles/x/.minecraft";
  std::vector<ServerEntry> list = {{"Castle " + kCastleUtf8, "castle", "icon", true, false}};
  ASSERT_TRUE(save_server_list(nullptr, game, list));
  EXPECT_EQ(read_file(game / "servers.dat"), write_servers_dat(list));
  EXPECT_EQ(load_server_list(nullptr, game), list);
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(game)) ++files;
  EXPECT_EQ(files, 1);
}

TEST(ServerListFiles, LoadAndSaveDropsDuplicatesAndUnknownTags) {
  TempDir dir;
  // The second entry has no name and spells out port 25565, the default, so it has the same key as
  // "lobby" and is merged into the first. The root name and both int tags are there to be dropped
  // by the rewrite.
  write_file(dir / "servers.dat",
             nbt::root(nbt::int_tag("extra", 1) +
                           nbt::servers_list({kLobbyEntry + nbt::int_tag("x", 2), nbt::str_tag("ip", "lobby:25565")}),
                       "root"));
  auto list = load_server_list(nullptr, dir.path());
  ASSERT_TRUE(save_server_list(nullptr, dir.path(), list));
  // The literal needs its s suffix: it contains zero bytes, and as a plain C string it would end
  // at the first of them. The bytes before the entry hold the count, here 1 because the two
  // entries became one.
  EXPECT_EQ(read_file(dir / "servers.dat"),
            "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"s + kLobbyEntry + nbt::kEnd + nbt::kEnd);
}

TEST(ServerListFiles, GameWrittenNamesBeyondTheBmpSurviveAnAddAndARemove) {
  TempDir dir;
  write_file(dir / "servers.dat", nbt::root(nbt::servers_list({kCastleEntry, kLobbyEntry, kFunEntry})));

  // The name is trimmed and the default port dropped, so this is stored as "star.example". The
  // star lies within the BMP and has the same bytes in both encodings. The removal below cleans
  // its address in the same way, and " lobby:25565 " therefore finds the entry saved as "lobby".
  auto added = add_to_server_list(nullptr, dir.path(), " Star \xE2\xAD\x90 ", "star.example:25565");
  ASSERT_TRUE(added) << added.error().display();
  auto removed = remove_from_server_list(nullptr, dir.path(), " lobby:25565 ");
  ASSERT_TRUE(removed) << removed.error().display();

  EXPECT_EQ(names(*removed), "Castle " + kCastleUtf8 + "|castle.example;" + kGrinUtf8 +
                                 " fun|fun.example:25566;Star \xE2\xAD\x90|star.example;");
  // The untouched entries are written back byte for byte as the game wrote them.
  EXPECT_EQ(read_file(dir / "servers.dat"),
            "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x03"s + kCastleEntry + nbt::kEnd + kFunEntry + nbt::kEnd +
                nbt::str_tag("name", "Star \xE2\xAD\x90") + nbt::str_tag("ip", "star.example") + nbt::kEnd + nbt::kEnd);
  // What a change returns has to be what the next load reads from disk.
  EXPECT_EQ(load_server_list(nullptr, dir.path()), *removed);
}

TEST(ServerListFiles, AddUpdatesInPlaceOrAppends) {
  TempDir dir;
  write_file(dir / "servers.dat",
             nbt::root(nbt::servers_list({nbt::str_tag("name", "Old") + nbt::str_tag("ip", "lobby:25565") +
                                              nbt::str_tag("icon", "i") + nbt::byte_tag("hidden", 1),
                                          kCastleEntry})));
  struct Step {
    std::string name, address, expected;
  };
  // The steps build on each other, each starting from the file the last one left. A blank name
  // falls back to the cleaned address, so the second step renames Hub to "lobby". Keys are
  // case-sensitive, so "Lobby" is appended as a new entry. For the bracketed address, port 25565
  // is dropped but 25566 is kept, which makes two separate entries.
  const Step steps[] = {
      {"Hub", "lobby", "Hub|lobby;Castle " + kCastleUtf8 + "|castle.example;"},
      {"  ", " lobby:25565", "lobby|lobby;Castle " + kCastleUtf8 + "|castle.example;"},
      {"Big", "Lobby", "lobby|lobby;Castle " + kCastleUtf8 + "|castle.example;Big|Lobby;"},
      {"", "[::1]:25565", "lobby|lobby;Castle " + kCastleUtf8 + "|castle.example;Big|Lobby;[::1]|[::1];"},
      {"v6", "[::1]:25566",
       "lobby|lobby;Castle " + kCastleUtf8 + "|castle.example;Big|Lobby;[::1]|[::1];v6|[::1]:25566;"},
  };
  for (const auto& s : steps) {
    auto r = add_to_server_list(nullptr, dir.path(), s.name, s.address);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(names(*r), s.expected) << s.address;
  }
  // The updated entry kept its icon and flag.
  auto list = load_server_list(nullptr, dir.path());
  EXPECT_EQ(list[0].icon, "i");
  EXPECT_EQ(list[0].hidden, true);
}

TEST(ServerListFiles, RemoveByKey) {
  TempDir dir;
  write_file(dir / "servers.dat",
             nbt::root(nbt::servers_list({kLobbyEntry, nbt::str_tag("name", "blank") + nbt::str_tag("ip", " :25565 "),
                                          nbt::str_tag("name", "v6") + nbt::str_tag("ip", "[::1]")})));
  // An address that matches nothing is no error; the full list comes back.
  auto r = remove_from_server_list(nullptr, dir.path(), "nothing.example");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 3u);
  // An empty address has the same key as " :25565 ", which is blank once its spaces and the
  // default port are gone, so exactly that entry goes.
  r = remove_from_server_list(nullptr, dir.path(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(names(*r), "Lobby|lobby;v6|[::1];");
  r = remove_from_server_list(nullptr, dir.path(), "[::1]:25565");
  ASSERT_TRUE(r);
  EXPECT_EQ(names(*r), "Lobby|lobby;");
  // Removing from a directory without a file creates one without entries.
  TempDir empty;
  ASSERT_TRUE(remove_from_server_list(nullptr, empty / "new", "x"));
  EXPECT_EQ(read_file(empty / "new/servers.dat"), write_servers_dat({}));
}

TEST(ServerListFiles, UnreadableFileIsRefusedAndLeftAlone) {
  // Both contents would list as empty when loaded, but a change writes the whole list back and
  // would wipe out what the file still holds. Adding and removing therefore refuse, and the file
  // must keep its exact bytes.
  const std::string truncated = nbt::root(nbt::servers_list({kLobbyEntry})).substr(0, 30);
  const std::string compressed = nbt::gzip(nbt::root(nbt::servers_list({kLobbyEntry})));
  for (const auto& content : {truncated, compressed}) {
    TempDir dir;
    write_file(dir / "servers.dat", content);
    auto added = add_to_server_list(nullptr, dir.path(), "New", "new.example");
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().display().starts_with("Instance error: Read servers.dat: servers.dat: "))
        << added.error().display();
    EXPECT_TRUE(added.error().display().ends_with("(the file was left unchanged)"));
    EXPECT_FALSE(remove_from_server_list(nullptr, dir.path(), "lobby"));
    EXPECT_EQ(read_file(dir / "servers.dat"), content);
  }
  // A servers.dat that cannot be read at all (here a folder) is refused the same way.
  TempDir dir;
  // The inner folder makes it possible to see afterwards that the directory and its contents were
  // not replaced.
  fs::create_directories(dir / "servers.dat/keep");
  auto added = add_to_server_list(nullptr, dir.path(), "New", "new.example");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().display().starts_with("Instance error: Read servers.dat: ")) << added.error().display();
  EXPECT_TRUE(fs::is_directory(dir / "servers.dat/keep"));
}

TEST(ServerListFiles, SaveFailuresNameTheStep) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The parent is a regular file, so the game directory cannot be created and the save fails
  // before it writes a list.
  auto r = save_server_list(nullptr, dir / "file/sub", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Instance error: Create game directory: ")) << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with(")"));  // "... (os error N)"
}

// A save that was killed before its rename left its temporary file behind; the next save
// removes such files of processes that are gone, and nothing else.
TEST(ServerListFiles, SaveClearsTempFilesOfKilledSaves) {
  TempDir dir;
  // A process id that is not running: the child of a fork that has exited and been reaped.
  pid_t gone = ::fork();
  // _exit ends the child at once, without running the exit handlers and flushing the output
  // buffers it has inherited from the test process.
  if (gone == 0) ::_exit(0);
  // Has to come before the wait: after a failed fork the id is -1, and waitpid would take that as
  // any child.
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = fmt::format(".servers.dat.{}.7.tmp", gone);
  // This process's pid in a name of the older form: an earlier run under the same pid.
  const std::string earlier_run = fmt::format(".servers.dat.{}.2.tmp", ::getpid());
  // Combines the process id with the start time, which tells this process from an earlier one that
  // had the same id. Files with this tag must stay, because another thread here may be in the
  // middle of a save.
  const std::string self = torv::testing::instance_tag(::getpid(), torv::testing::start_time_of(::getpid()));
  const std::vector<std::string> kept_names = {
      fmt::format(".servers.dat.{}.3.tmp", self),         // this process: may be a live save
      fmt::format(".servers.dat.{}.1.tmp", ::getppid()),  // a live process
      fmt::format(".servers.dat.{}.x.tmp", gone),         // not the pattern
      fmt::format(".servers.dat.{}.7.tmp.keep", gone),   fmt::format("servers.dat.{}.7.tmp", gone),
      fmt::format(".options.txt.{}.7.tmp", gone),
  };
  write_file(dir / stale, "half");
  write_file(dir / earlier_run, "half");
  for (const auto& n : kept_names) write_file(dir / n, "other");
  fs::create_directories(dir / "sub");
  // The same stale name one level down: the clean-up covers only the folder being saved to.
  write_file(dir / "sub" / stale, "another folder");

  // The save itself triggers the clean-up, and it still has to write its own list.
  ASSERT_TRUE(save_server_list(nullptr, dir.path(), {{"Hub", "lobby", std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_FALSE(fs::exists(dir / stale));
  EXPECT_FALSE(fs::exists(dir / earlier_run));
  for (const auto& n : kept_names) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::exists(dir / "sub" / stale));
  EXPECT_EQ(load_server_list(nullptr, dir.path()).size(), 1u);
}

// Large lists (50,000 entries, a quarter of them repeats) list, merge and take an add in
// linear time; the merge keeps the first entry of each key in file order.
TEST(ServerListFiles, LargeListsMergeAndChange) {
  TempDir dir;
  std::vector<ServerEntry> list;
  constexpr int kUnique = 40000;
  for (int i = 0; i < kUnique; ++i)
    list.push_back({fmt::format("s{}", i), fmt::format("host{}.example", i), std::nullopt, std::nullopt, std::nullopt});
  // The repeats hit every fourth host, from host0 to host39996, and spell out the default port so
  // that their keys match the entries above. They have no name but carry an icon.
  for (int i = 0; i < 10000; ++i)
    list.push_back({"", fmt::format("host{}.example:25565", i * 4), "icon", std::nullopt, std::nullopt});
  ASSERT_TRUE(save_server_list(nullptr, dir.path(), list));

  auto loaded = load_server_list(nullptr, dir.path());
  ASSERT_EQ(loaded.size(), static_cast<std::size_t>(kUnique));
  EXPECT_EQ(loaded[4].ip, "host4.example");
  // The first entry had no icon and takes it from its repeat, while its own address stays. Host 5
  // is not a multiple of four, has no repeat and so keeps none.
  EXPECT_EQ(loaded[4].icon, "icon");
  EXPECT_EQ(loaded[5].icon, std::nullopt);
  EXPECT_EQ(loaded.back().name, fmt::format("s{}", kUnique - 1));

  auto added = add_to_server_list(nullptr, dir.path(), "New", "new.example");
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(added->size(), static_cast<std::size_t>(kUnique + 1));
  EXPECT_EQ(added->back().ip, "new.example");
}

// Changes to different game directories' lists run side by side; changes to one list never
// lose each other's edits.
TEST(ServerListFiles, ConcurrentAddsKeepEveryEdit) {
  TempDir dir;
  // Each add reads the list, changes it and writes it back, so two overlapping adds to one file
  // could lose an entry. The shared list must end with 4 * 25 = 100 entries and each separate one
  // with 25. The addresses within a list all differ, so no entry is merged away and a smaller
  // count means a lost edit.
  constexpr int kThreads = 4, kAdds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds; ++i) {
        (void)add_to_server_list(nullptr, dir / "shared", "x", fmt::format("t{}-{}", t, i));
        (void)add_to_server_list(nullptr, dir / fmt::format("own{}", t), "x", fmt::format("s{}", i));
      }
    });
  }
  // The results of the adds are ignored in the threads; a failed one shows up in the counts below.
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_server_list(nullptr, dir / "shared").size(), static_cast<std::size_t>(kThreads * kAdds));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(load_server_list(nullptr, dir / fmt::format("own{}", t)).size(), static_cast<std::size_t>(kAdds));
}

// ---- commands ------------------------------------------------------------------------------

class ProfileServerCommands : public ::testing::Test {
 protected:
  // Inserts the row directly instead of calling create_profile, so SetUp creates no game
  // directory. Tests that need a file in it create the folder first, and the others leave that to
  // the save.
  void SetUp() override {
    game_dir = app.data_dir() / "profiles" / "p1" / ".minecraft";
    auto ok = app.state().db->with([&](state::Connection& c) {
      return c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES (?1, 'One', '1.21', ?2)",
                       std::string("p1"), game_dir.string());
    });
    ASSERT_TRUE(ok) << ok.error().display();
  }
  std::size_t change_events() { return app.events().named("profile-servers-changed").size(); }

  torv::testing::TestApp app;
  fs::path game_dir;
};

TEST_F(ProfileServerCommands, AddListRemoveRoundTrip) {
  EXPECT_EQ(app.call("list_profile_servers", R"({"profileId":"p1"})"), "ok:[]");
  EXPECT_EQ(app.call("add_profile_server", R"({"profileId":"p1","name":" Hub ","address":"lobby:25565"})"),
            R"(ok:[{"name":"Hub","ip":"lobby","icon":null,"accept_textures":null,"hidden":null}])");
  auto events = app.events().named("profile-servers-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"profile_id":"p1"})");
  EXPECT_EQ(
      app.call("add_profile_server", R"({"profileId":"p1","name":"Castle )" + kCastleUtf8 + R"(","address":"castle"})"),
      R"(ok:[{"name":"Hub","ip":"lobby","icon":null,"accept_textures":null,"hidden":null},)"
      R"({"name":"Castle )" +
          kCastleUtf8 + R"(","ip":"castle","icon":null,"accept_textures":null,"hidden":null}])");
  // The replies carry the character as plain UTF-8, so the file is checked separately for the
  // surrogate form.
  EXPECT_NE(read_file(game_dir / "servers.dat").find(kCastleModified), std::string::npos);
  EXPECT_EQ(app.call("remove_profile_server", R"({"profileId":"p1","address":"lobby"})"),
            R"(ok:[{"name":"Castle )" + kCastleUtf8 +
                R"(","ip":"castle","icon":null,"accept_textures":null,"hidden":null}])");
  EXPECT_EQ(app.call("list_profile_servers", R"({"profileId":"p1"})"),
            R"(ok:[{"name":"Castle )" + kCastleUtf8 +
                R"(","ip":"castle","icon":null,"accept_textures":null,"hidden":null}])");
  // Two adds and one remove; listing sends no event.
  EXPECT_EQ(change_events(), 3u);
}

TEST_F(ProfileServerCommands, FailuresTouchNothingAndSendNoEvent) {
  struct Case {
    const char* command;
    std::string args, answer;
  };
  // A blank address counts as missing, while ":25565" has a port but no host and counts as
  // invalid. Two cases use an unknown profile with different addresses: the broken one gets the
  // address error, the good one gets as far as the missing profile.
  const Case cases[] = {
      {"add_profile_server", R"({"profileId":"p1","name":"x","address":"  "})", "err:Server address is required."},
      {"add_profile_server", R"({"profileId":"p1","name":"x","address":":25565"})", "err:Invalid server address."},
      {"add_profile_server", R"({"profileId":"p1","name":"x","address":"lobby:-1"})", "err:Invalid server port."},
      // The address is checked before the profile is looked up.
      {"add_profile_server", R"({"profileId":"nope","name":"x","address":"[::1"})", "err:Invalid server address."},
      {"add_profile_server", R"({"profileId":"nope","name":"x","address":"lobby"})", "err:Profile not found"},
      {"remove_profile_server", R"({"profileId":"nope","address":"lobby"})", "err:Profile not found"},
      {"list_profile_servers", R"({"profileId":"nope"})", "err:Profile not found"},
      {"list_profile_worlds", R"({"profileId":"nope"})", "err:Profile not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.call(c.command, c.args), c.answer) << c.args;
  // No file means that none of the refused commands got as far as saving.
  EXPECT_FALSE(fs::exists(game_dir / "servers.dat"));
  EXPECT_EQ(change_events(), 0u);
}

TEST_F(ProfileServerCommands, UnreadableFileListsEmptyButRefusesChanges) {
  fs::create_directories(game_dir);
  // Cuts the list off before its end. Listing hides the damage behind an empty list, while both
  // changes name it and leave the file as it is.
  const std::string damaged = nbt::root(nbt::servers_list({kLobbyEntry})).substr(0, 25);
  write_file(game_dir / "servers.dat", damaged);
  EXPECT_EQ(app.call("list_profile_servers", R"({"profileId":"p1"})"), "ok:[]");
  EXPECT_EQ(app.call("add_profile_server", R"({"profileId":"p1","name":"x","address":"lobby"})"),
            "err:Instance error: Read servers.dat: servers.dat: truncated NBT (the file was left unchanged)");
  EXPECT_EQ(app.call("remove_profile_server", R"({"profileId":"p1","address":"lobby"})"),
            "err:Instance error: Read servers.dat: servers.dat: truncated NBT (the file was left unchanged)");
  EXPECT_EQ(read_file(game_dir / "servers.dat"), damaged);
  EXPECT_EQ(change_events(), 0u);
}

TEST_F(ProfileServerCommands, RemoveOfAnUnknownAddressStillSavesAndNotifies) {
  fs::create_directories(game_dir);
  // Two equal entries and a root name give the save something to tidy. Although "other" matches
  // nothing, the file is rewritten with the duplicate merged and the root name gone, so the count
  // in the expected bytes is 1.
  write_file(game_dir / "servers.dat", nbt::root(nbt::servers_list({kLobbyEntry, kLobbyEntry}), "junk"));
  EXPECT_EQ(app.call("remove_profile_server", R"({"profileId":"p1","address":"other"})"),
            R"(ok:[{"name":"Lobby","ip":"lobby","icon":null,"accept_textures":null,"hidden":null}])");
  EXPECT_EQ(read_file(game_dir / "servers.dat"),
            "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"s + kLobbyEntry + nbt::kEnd + nbt::kEnd);
  // The event follows the save, not a match: a listener is told even when no entry was removed.
  EXPECT_EQ(change_events(), 1u);
}

}  // namespace
}  // namespace torv::minecraft
