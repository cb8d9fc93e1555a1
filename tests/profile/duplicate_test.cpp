// Duplicating profiles: names, the copied row, the game directory copy and its undo.
#include <gtest/gtest.h>

#include "core/profile/operations.hpp"
#include "core/profile/store.hpp"
#include "tests/profile/profile_test_util.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace torv::testing;
using Json = nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Passing absent as true leaves the newName key out of the arguments and ignores new_name, while a
// nullptr new_name with absent false sends an explicit JSON null. The name test needs both forms.
ordered_json duplicate(TestApp& app, const std::string& id, const Json& new_name, bool absent = false) {
  Json a = {{"profileId", id}};
  if (!absent) a["newName"] = new_name;
  return ok_json(app.call("duplicate_profile", a.dump()));
}

TEST(DuplicateProfile, NameDefaultsToCopyOfTheSourceName) {
  TestApp app;
  const std::string id = create(app, "Survival")["id"];
  // A missing key, a null, an empty text and a text of nothing but blanks all count as no name
  // given, so all four fall back to the default. A real name is trimmed at both ends and gets no
  // suffix.
  EXPECT_EQ(duplicate(app, id, nullptr, true)["name"], "Survival (copy)");
  EXPECT_EQ(duplicate(app, id, nullptr)["name"], "Survival (copy)");
  EXPECT_EQ(duplicate(app, id, "")["name"], "Survival (copy)");
  EXPECT_EQ(duplicate(app, id, " \t ")["name"], "Survival (copy)");
  EXPECT_EQ(duplicate(app, id, "  Test  ")["name"], "Test");
  auto copy = duplicate(app, id, nullptr);
  // The suffix goes onto the source's name as it stands. Copying a copy therefore stacks it, with
  // no numbering and no check for an earlier suffix.
  EXPECT_EQ(duplicate(app, copy["id"], nullptr)["name"], "Survival (copy) (copy)");
  // One event from the create and one from each of the seven duplicates makes eight.
  EXPECT_EQ(count_events(app), 8u);
}

TEST(DuplicateProfile, CopiesVersionLoaderAndOverridesButNotRunBookkeepingOrSources) {
  TestApp app;
  // The source is made through the store so that it carries an experience id, a revision id and a
  // loader version, which lets the test see whether each of them survives duplication.
  auto src = app.state().db->with([&](state::Connection& c) {
    return profile::create_experience_profile(c, app.data_dir() / "profiles", "Exp", "1.21",
                                              profile::LoaderKind::NeoForge, std::string_view("21.0.1"), "exp-1",
                                              "rev-1");
  });
  ASSERT_TRUE(src);
  const std::string id = src->id;
  // Each column gets a value unlike that of a fresh profile, so a copied field can be told from a
  // reset one. The zero in fullscreen matters too: it must arrive as false, not as null.
  exec_sql(app,
           "UPDATE profile SET memory_mb = 3000, java_args = '-Dx=1', env_vars = 'A=1', window_width = 800, "
           "window_height = 600, fullscreen = 0, java_path = '/j', play_time_secs = 99, last_played_at = 5, "
           "java_version = '21', status = 'running' WHERE id = '" +
               id + "'");
  auto d = duplicate(app, id, nullptr);
  EXPECT_NE(d["id"], id);
  // The path is built from the duplicate's own id, so source and copy never share a game
  // directory.
  EXPECT_EQ(d["game_dir"], (app.data_dir() / "profiles" / d["id"].get<std::string>() / ".minecraft").string());
  EXPECT_EQ(d["mc_version"], "1.21");
  EXPECT_EQ(d["loader"], "neoforge");
  EXPECT_EQ(d["loader_version"], "21.0.1");
  // From here to the revision id the fields describe the source's runs or origin and start afresh.
  // The status is reset even though the source row says running, because the copy has no process.
  EXPECT_EQ(d["status"], "stopped");
  EXPECT_EQ(d["play_time_secs"], 0);
  EXPECT_TRUE(d["last_played_at"].is_null());
  EXPECT_TRUE(d["java_version"].is_null());
  EXPECT_TRUE(d["source_experience_id"].is_null());
  EXPECT_TRUE(d["source_experience_revision_id"].is_null());
  EXPECT_EQ(d["memory_mb"], 3000);
  EXPECT_EQ(d["java_args"], "-Dx=1");
  EXPECT_EQ(d["env_vars"], "A=1");
  EXPECT_EQ(d["window_width"], 800);
  EXPECT_EQ(d["window_height"], 600);
  EXPECT_EQ(d["fullscreen"], false);
  EXPECT_EQ(d["java_path"], "/j");
  // The duplicate is a user profile; the experience profile is not.
  auto list = ok_json(app.call("list_profiles"));
  // The table holds two rows at this point, but the listing shows one. Clearing the source
  // experience ids is what makes the duplicate visible there.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], d["id"]);
  // The source had no game directory on disk: none is made for the duplicate either.
  EXPECT_FALSE(fs::exists(fs::path(d["game_dir"].get<std::string>())));
}

TEST(DuplicateProfile, CopiesTheTreeExceptNativesFoldersAndPartFiles) {
  TestApp app;
  auto src = create(app, "Src");
  const fs::path g = src["game_dir"].get<std::string>();
  write_file(g / "saves" / "World" / "level.dat", "level");
  write_file(g / "servers.dat", "servers");
  write_file(g / "mods" / "a.jar", "a");
  write_file(g / "mods" / "b.jar.disabled", "b");
  write_file(g / "logs" / "latest.log", "log");
  write_file(g / "crash-reports" / "crash.txt", "crash");
  write_file(g / "natives" / "lib.so", "n");
  // The natives rule holds at any depth, not just at the top of the game directory.
  write_file(g / "versions" / "1.20.1" / "natives" / "deep.so", "n");
  // The match is case-sensitive, so this folder is copied while its lower-case sibling is skipped.
  // The fixture needs a file system that keeps the two apart.
  write_file(g / "Natives" / "kept.so", "N");
  // The natives rule applies to folders, so a plain file of that name is copied. The .part rule is
  // the reverse: it skips files, and the folder backup.part below is copied with its contents.
  write_file(g / "config" / "natives", "a file named natives");
  write_file(g / "world.part", "partial");
  write_file(g / "mods" / "c.jar.part", "partial");
  write_file(g / "backup.part" / "inside.txt", "inside");
  // Links are followed: a linked folder and a linked file arrive as real ones.
  TempDir outside;
  write_file(outside / "shared" / "pack.zip", "pack");
  write_file(outside / "opts.txt", "opts");
  fs::create_directory_symlink(outside / "shared", g / "resourcepacks");
  fs::create_symlink(outside / "opts.txt", g / "options.txt");
  // This link points at nothing. It must be skipped without failing the whole duplicate.
  fs::create_symlink(outside / "missing", g / "dangling");

  auto d = duplicate(app, src["id"], nullptr);
  const fs::path t = d["game_dir"].get<std::string>();
  for (const char* rel : {"saves/World/level.dat", "servers.dat", "mods/a.jar", "mods/b.jar.disabled",
                          "logs/latest.log", "crash-reports/crash.txt", "Natives/kept.so", "config/natives",
                          "backup.part/inside.txt", "resourcepacks/pack.zip", "options.txt"}) {
    // Reading through g follows the source's links, so the linked entries are compared by the
    // content behind them.
    EXPECT_EQ(read_file(t / rel), read_file(g / rel)) << rel;
  }
  EXPECT_FALSE(fs::is_symlink(t / "resourcepacks"));
  EXPECT_FALSE(fs::is_symlink(t / "options.txt"));
  // symlink_status looks at the entry itself. A plain exists would follow a copied dangling link,
  // find no target and report false, hiding the fact that the link had been carried over.
  for (const char* rel : {"natives", "versions/1.20.1/natives", "world.part", "mods/c.jar.part", "dangling"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / rel))) << rel;
  // Skipping a natives folder does not drop its parent, which arrives here as an empty directory.
  EXPECT_TRUE(fs::is_directory(t / "versions" / "1.20.1"));
}

TEST(DuplicateProfile, ALinkBackUpTheTreeIsNotFollowedForever) {
  TestApp app;
  auto src = create(app, "Loop");
  const fs::path g = src["game_dir"].get<std::string>();
  write_file(g / "saves" / "w" / "level.dat", "level");
  fs::create_directory_symlink(g, g / "saves" / "w" / "loop");           // back to the top
  fs::create_directory_symlink(g / "saves", g / "saves" / "w" / "up");   // back to a parent
  fs::create_directory_symlink(app.data_dir() / "profiles", g / "all");  // into the copy's own target
  auto d = duplicate(app, src["id"], nullptr);
  const fs::path t = d["game_dir"].get<std::string>();
  // The links are left out one by one, and the ordinary file beside them is still copied.
  EXPECT_EQ(read_file(t / "saves" / "w" / "level.dat"), "level");
  EXPECT_FALSE(fs::exists(t / "saves" / "w" / "loop"));
  EXPECT_FALSE(fs::exists(t / "saves" / "w" / "up"));
  // Behind the link, neither the source (a folder being copied) nor the copy's own target is
  // entered again.
  EXPECT_TRUE(fs::is_directory(t / "all" / src["id"].get<std::string>()));
  // The link named all leads to the profiles folder, and from there to the source's own
  // .minecraft, which is already being copied. The id folder above it is made, but the descent
  // stops there.
  EXPECT_FALSE(fs::exists(t / "all" / src["id"].get<std::string>() / ".minecraft"));
  // Entering the copy's own target would feed the copy its own output, and the tree would grow
  // with every level.
  EXPECT_FALSE(fs::exists(t / "all" / d["id"].get<std::string>() / ".minecraft"));
}

TEST(DuplicateProfile, CopiesModrinthRowsIntoTheNewModsFolder) {
  TestApp app;
  auto src = create(app, "Modded");
  const std::string id = src["id"];
  // Both rows start with the path 'old', so a path copied unchanged would show. The second row has
  // null optional columns and is disabled, to cover the other side of each. No jar files are
  // written, so the rows are copied without them.
  exec_sql(app,
           "INSERT INTO profile_modrinth_mod (id, profile_id, project_id, version_id, name, slug, version_number, "
           "file_name, file_path, file_size, sha512, icon_url, enabled) VALUES "
           "('modrinth-" +
               id + "-P1', '" + id +
               "', 'P1', 'V1', 'beta mod', 'beta', '1.0', 'beta.jar', 'old', 10, "
               "'abc', 'http://i', 1),"
               "('modrinth-" +
               id + "-P2', '" + id +
               "', 'P2', 'V2', 'Alpha', NULL, '2.0', 'alpha.jar', 'old', NULL, "
               "NULL, NULL, 0)");
  auto d = duplicate(app, id, "Copy");
  const std::string nid = d["id"];
  using Row = std::tuple<std::string, std::string, std::string, std::string, std::optional<std::int64_t>,
                         std::optional<std::string>, std::int64_t>;
  auto rows = app.state().db->with([&](state::Connection& c) {
    return c.query_all<Row>(
        "SELECT id, project_id, version_id, file_path, file_size, sha512, enabled "
        "FROM profile_modrinth_mod WHERE profile_id = ?1 ORDER BY project_id",
        nid);
  });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const fs::path mods = fs::path(d["game_dir"].get<std::string>()) / "mods";
  // Row ids are rebuilt from the new profile id and the project id, so the copy's rows do not
  // reuse those of the source, which stay in the table.
  EXPECT_EQ(std::get<0>((*rows)[0]), "modrinth-" + nid + "-P1");
  // The path is the new mods folder joined with file_name; the old path plays no part in it.
  EXPECT_EQ(std::get<3>((*rows)[0]), (mods / "beta.jar").string());
  EXPECT_EQ(std::get<4>((*rows)[0]), 10);
  EXPECT_EQ(std::get<5>((*rows)[0]), "abc");
  EXPECT_EQ(std::get<6>((*rows)[0]), 1);
  EXPECT_EQ(std::get<0>((*rows)[1]), "modrinth-" + nid + "-P2");
  EXPECT_EQ(std::get<3>((*rows)[1]), (mods / "alpha.jar").string());
  EXPECT_EQ(std::get<6>((*rows)[1]), 0);
}

TEST(DuplicateProfile, RefusalsLeaveNothingBehind) {
  TestApp app;
  auto& runs = *app.state().runs;
  const std::string id = create(app, "Busy")["id"];
  EXPECT_EQ(app.call("duplicate_profile", args({{"profileId", "nope"}})), "err:Instance not found");
  // The reservation stands for a launch with no process yet. It must be released before
  // register_run below takes the same id.
  auto starting = runs.reserve_launch(id);
  ASSERT_TRUE(starting);
  EXPECT_EQ(app.call("duplicate_profile", args({{"profileId", id}})), "err:Stop this instance before duplicating it.");
  starting->release();
  runtime::CancellationToken stop;
  auto h = runs.register_run(id, stop);
  // A stop request does not end the run: the id stays in the registry until remove_run, and
  // duplicating is refused until then.
  runs.request_run_stop(id);
  EXPECT_EQ(app.call("duplicate_profile", args({{"profileId", id}})), "err:Stop this instance before duplicating it.");
  runs.remove_run(id, h);
  EXPECT_EQ(ok_json(app.call("list_profiles")).size(), 1u);
  EXPECT_EQ(count_events(app), 1u);
}

TEST(DuplicateProfile, AFailedCopyRemovesTheNewRowAndFolder) {
  TestApp app;
  auto src = create(app, "Deep");
  // A source tree whose copy under the longer target path exceeds the system's path limit:
  // the copy fails part-way whoever runs the test.
  TempDir short_root;
  fs::path deep = short_root.path() / "g";
  const std::string segment(200, 'd');
  // The 36 characters stand for a profile id, which has that length. The copy swaps the source
  // root for the target root, so this difference is what each copied path gains in length.
  const std::size_t target_extra =
      (app.data_dir() / "profiles" / std::string(36, 'x') / ".minecraft").string().size() - deep.string().size();
  while (deep.string().size() + segment.size() + 1 < 4080) deep /= segment;
  // The loop adds 201 characters at a time while the total stays below 4080, so it ends between
  // 3879 and 4079. The last name fills the rest up to 4085 and is 5 to 205 characters long, within
  // the usual limit of 255 for one name.
  deep /= std::string(4085 - deep.string().size() - 1, 'e');
  ASSERT_EQ(deep.string().size(), 4085u);
  // The source path still fits under 4096, so it can be created, while the same path below the
  // target root does not.
  ASSERT_GT(deep.string().size() + target_extra, 4096u);
  write_file(short_root.path() / "g" / "early.txt", "early");
  std::error_code ec;
  fs::create_directories(deep, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The source row now points at the deep tree, but its original folder stays under profiles and
  // is the one expected to remain at the end.
  exec_sql(app, "UPDATE profile SET game_dir = '" + (short_root.path() / "g").string() + "' WHERE id = '" +
                    src["id"].get<std::string>() + "'");

  auto r = app.call("duplicate_profile", args({{"profileId", src["id"]}}));
  EXPECT_EQ(r.rfind("err:Duplicate instance: Instance error: Create ", 0), 0u) << r.substr(0, 200);
  EXPECT_NE(r.find("File name too long"), std::string::npos) << r.substr(r.size() - 100);
  auto list = ok_json(app.call("list_profiles"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], src["id"]);
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(app.data_dir() / "profiles")) folders.push_back(e.path().filename());
  // The whole id folder of the failed copy must be gone, not just the .minecraft inside it.
  EXPECT_EQ(folders, std::vector<fs::path>{fs::path(src["id"].get<std::string>())});
  EXPECT_EQ(count_events(app), 1u);
}

TEST(CopyDirRecursive, MissingSourceCopiesNothingAndUnlistableSourceFails) {
  TempDir tmp;
  // A missing source counts as success, and the target is not created. This is why a profile
  // without a game directory can be duplicated.
  EXPECT_TRUE(profile::copy_dir_recursive(tmp / "missing", tmp / "target"));
  EXPECT_FALSE(fs::exists(tmp / "target"));
  // A plain file exists but cannot be listed as a folder, so it gives an error that names the
  // source path instead of passing for an empty tree.
  write_file(tmp / "file", "x");
  auto r = profile::copy_dir_recursive(tmp / "file", tmp / "target2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().rfind("Instance error: Read " + (tmp / "file").string() + ": ", 0), 0u)
      << r.error().display();
}

}  // namespace
