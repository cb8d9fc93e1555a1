// Listing, enabling and disabling, removing and importing the mods of a profile.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/os/files.hpp"
#include "core/os/owner.hpp"
#include "core/runtime/cancel.hpp"
#include "tests/mods/fixture.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/processes.hpp"

namespace torv::modrinth_test {
namespace {

using testing::read_file;
using testing::write_file;

// Drives changes to a profile's mods through commands, routes and direct calls, then compares the
// replies with the files in the mods folder, the stored rows and the "profile-mods-changed"
// events. Managed mods have a row and are addressed by project id; local ones are known by file
// name alone, so the tests check that the two never mix. A disabled mod is the same file with
// ".disabled" appended. The import tests add a separate source folder and hooks in the services
// that make one step fail, and expect that no copy stays behind.
struct Changes : ModsFixture {
  std::string id;
  void SetUp() override {
    catalogue.seed_examples();
    id = create_profile();
  }
  // Adds the fixture's profile to the arguments. Tests that mean another profile call app.call
  // directly, because a profileId passed here would be overwritten.
  std::string call(const std::string& name, json args) {
    args["profileId"] = id;
    return app.call(name, args.dump());
  }
  json installed_lib() { return ok(call("install_modrinth_mod", {{"projectId", "TorvLib1"}}))["installed"]; }
};

TEST_F(Changes, ManagedToggleRoundTripAndHealing) {
  json row = installed_lib();
  const fs::path dir = mods_dir(id);
  ASSERT_TRUE(fs::exists(dir / "torv-lib-1.1.0.jar"));
  // The install came before this, so clearing leaves just the toggle's own event to count.
  app.events().clear();

  json off = ok(call("toggle_profile_mod", {{"projectId", "TorvLib1"}}));
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["file_name"], "torv-lib-1.1.0.jar.disabled");
  EXPECT_EQ(off["file_path"], (dir / "torv-lib-1.1.0.jar.disabled").string());
  // Not strictly greater: the install and the toggle can fall within the same tick of the clock.
  EXPECT_GE(off["updated_at"].get<std::int64_t>(), row["updated_at"].get<std::int64_t>());
  EXPECT_TRUE(fs::exists(dir / "torv-lib-1.1.0.jar.disabled"));
  EXPECT_FALSE(fs::exists(dir / "torv-lib-1.1.0.jar"));
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 1u);

  testing::ApiFixture api{app.shared()};
  auto on = api.authed("POST", "/v1/profiles/" + id + "/mods/TorvLib1/toggle");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(json::parse(on.body)["enabled"], true);
  EXPECT_TRUE(fs::exists(dir / "torv-lib-1.1.0.jar"));

  // Renamed by hand: the toggle only writes the row.
  fs::rename(dir / "torv-lib-1.1.0.jar", dir / "torv-lib-1.1.0.jar.disabled");
  // The row says enabled while the file already has the disabled name, so nothing is left to
  // rename. The toggle flips the row and the two agree again.
  EXPECT_EQ(ok(call("toggle_profile_mod", {{"projectId", "TorvLib1"}}))["enabled"], false);
  EXPECT_TRUE(fs::exists(dir / "torv-lib-1.1.0.jar.disabled"));
  // Both names present: the current one replaces the other.
  write_file(dir / "torv-lib-1.1.0.jar", "stale");
  // The row names the .disabled file, so that one is current and its content must overwrite
  // "stale" in the .jar.
  EXPECT_EQ(ok(call("toggle_profile_mod", {{"projectId", "TorvLib1"}}))["enabled"], true);
  EXPECT_NE(read_file(dir / "torv-lib-1.1.0.jar"), "stale");
  EXPECT_FALSE(fs::exists(dir / "torv-lib-1.1.0.jar.disabled"));
  // Gone under both names.
  fs::remove(dir / "torv-lib-1.1.0.jar");
  // With neither name on disk the toggle fails instead of flipping a row that has no file behind
  // it.
  EXPECT_EQ(call("toggle_profile_mod", {{"projectId", "TorvLib1"}}),
            "err:Mod file is missing on disk. Remove it from the list and reinstall.");

  EXPECT_EQ(call("toggle_profile_mod", {{"projectId", "Nope"}}), "err:Installed mod not found.");
  // The lookup goes by profile and project together, so an unknown profile gives the same answer
  // as an unknown mod.
  auto missing = api.authed("POST", "/v1/profiles/nobody/mods/TorvLib1/toggle");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":{"code":"not_found","message":"Installed mod not found."}})");
}

TEST_F(Changes, LocalToggleAndItsRefusals) {
  installed_lib();
  const fs::path dir = mods_dir(id);
  write_file(dir / "Example.JAR.disabled", "12345");
  // Only the .disabled suffix is taken off; the case of .JAR survives in the file name, while the
  // display name drops the extension. The size of 5 is the length of "12345".
  json on = ok(call("toggle_local_profile_mod", {{"fileName", "Example.JAR.disabled"}}));
  EXPECT_EQ(on, json({{"id", "local:Example.JAR"},
                      {"profile_id", id},
                      {"name", "Example"},
                      {"file_name", "Example.JAR"},
                      {"file_path", (dir / "Example.JAR").string()},
                      {"file_size", 5},
                      {"enabled", true},
                      {"source", "local"}}));
  // Example.JAR is enabled by now, so this file occupies the name that disabling needs. A local
  // toggle refuses then, where a managed one replaces the other file, because no row tells which
  // of the two is current.
  write_file(dir / "Example.JAR.disabled", "other");
  EXPECT_EQ(call("toggle_local_profile_mod", {{"fileName", "Example.JAR"}}),
            "err:A mod file named Example.JAR.disabled already exists in this instance.");
  // The managed file is torv-lib-1.1.0.jar, so names are compared without regard to case and
  // another spelling does not get around the row.
  EXPECT_EQ(call("toggle_local_profile_mod", {{"fileName", "TORV-LIB-1.1.0.jar"}}),
            "err:This mod is managed by Modrinth, not as a local file.");
  EXPECT_EQ(call("toggle_local_profile_mod", {{"fileName", "absent.jar"}}),
            "err:The local mod file is missing from this instance.");
  // A name must stay inside the mods folder; one with a path in it is refused.
  EXPECT_EQ(call("toggle_local_profile_mod", {{"fileName", "../x.jar"}}), "err:Invalid local mod file name.");
  EXPECT_TRUE(fs::exists(dir / "torv-lib-1.1.0.jar"));

  // Any loader will do.
  const std::string vanilla = create_profile("", "Plain");
  write_file(mods_dir(vanilla) / "v.jar", "v");
  EXPECT_EQ(
      ok(app.call("toggle_local_profile_mod", json{{"profileId", vanilla}, {"fileName", "v.jar"}}.dump()))["file_name"],
      "v.jar.disabled");
}

TEST_F(Changes, ListsKeepManagedAndLocalApart) {
  EXPECT_EQ(ok(call("list_local_profile_mods", json::object())), json::array());  // no mods folder yet
  installed_lib();
  // The row now names the .disabled file. The copy of that name in capitals written below must
  // count as managed and stay out of the local list.
  ok(call("toggle_profile_mod", {{"projectId", "TorvLib1"}}));
  const fs::path dir = mods_dir(id);
  write_file(dir / "TORV-LIB-1.1.0.JAR.DISABLED", "managed in another case");
  write_file(dir / "beta.jar", "b");
  write_file(dir / "Alpha.jar.disabled", "a");
  write_file(dir / "alpha.jar", "a");
  write_file(dir / "notes.txt", "n");
  write_file(dir / ".torv-import-1-2-0.part", "p");
  fs::create_directories(dir / "folder.jar");
  json local = ok(call("list_local_profile_mods", json::object()));
  std::vector<std::string> names;
  for (const auto& m : local) names.push_back(m["file_name"]);
  // Of the seven entries created above three remain. The managed name, the text file, the part
  // file and the folder are left out, even though the folder's name ends in .jar.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha.jar.disabled", "alpha.jar", "beta.jar"}));
  EXPECT_EQ(local[0]["enabled"], false);
  EXPECT_EQ(ok(call("list_profile_mods", json::object())).size(), 1u);
  // The local list needs the profile itself and fails without it, while the managed list just
  // finds no rows for it.
  EXPECT_EQ(app.call("list_local_profile_mods", R"({"profileId":"nobody"})"), "err:Instance not found");
  EXPECT_EQ(app.call("list_profile_mods", R"({"profileId":"nobody"})"), "ok:[]");
}

TEST_F(Changes, Removal) {
  installed_lib();
  // Disabling first makes the removal follow the stored .disabled name and not the name the mod
  // was installed under.
  ok(call("toggle_profile_mod", {{"projectId", "TorvLib1"}}));
  const fs::path dir = mods_dir(id);
  app.events().clear();
  EXPECT_EQ(call("remove_profile_mod", {{"projectId", "TorvLib1"}}), "ok:null");
  EXPECT_FALSE(fs::exists(dir / "torv-lib-1.1.0.jar.disabled"));
  EXPECT_EQ(ok(call("list_profile_mods", json::object())), json::array());
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 1u);

  // Deleted by hand: the row still goes. A folder at the stored path keeps the row.
  installed_lib();
  fs::remove(dir / "torv-lib-1.1.0.jar");
  testing::ApiFixture api{app.shared()};
  auto gone = api.authed("DELETE", "/v1/profiles/" + id + "/mods/TorvLib1");
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  installed_lib();
  fs::remove(dir / "torv-lib-1.1.0.jar");
  // The inner folder makes the outer one non-empty, so even a remove that takes empty folders
  // fails. The row must outlast that failure, or the mod would vanish from the list with something
  // still at its path.
  fs::create_directories(dir / "torv-lib-1.1.0.jar" / "inside");
  EXPECT_TRUE(call("remove_profile_mod", {{"projectId", "TorvLib1"}}).starts_with("err:Remove mod file: "));
  EXPECT_EQ(ok(call("list_profile_mods", json::object())).size(), 1u);
  auto unknown = api.authed("DELETE", "/v1/profiles/nobody/mods/TorvLib1");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":{"code":"not_found","message":"Installed mod not found."}})");

  // Local removal: exactly the name passed, never a managed file.
  write_file(dir / "Local.JAR.disabled", "x");
  EXPECT_EQ(call("remove_local_profile_mod", {{"fileName", "Local.JAR.disabled"}}), "ok:null");
  EXPECT_FALSE(fs::exists(dir / "Local.JAR.disabled"));
  EXPECT_EQ(call("remove_local_profile_mod", {{"fileName", "Local.JAR"}}),
            "err:The local mod file is missing from this instance.");
  // No notes.txt was written in this test, so the answer shows that the extension is judged before
  // the file is looked for.
  EXPECT_EQ(call("remove_local_profile_mod", {{"fileName", "notes.txt"}}), "err:Local mods must be .jar files.");

  // A running game refuses every change before anything is read.
  app.state().runs->register_run(id, runtime::CancellationToken());
  for (const char* cmd : {"remove_profile_mod", "toggle_profile_mod"})
    EXPECT_EQ(call(cmd, {{"projectId", "TorvLib1"}}), "err:Stop this instance before changing mods.") << cmd;
  // x.jar does not exist, yet the answer is about the running game, so that check comes first.
  for (const char* cmd : {"remove_local_profile_mod", "toggle_local_profile_mod"})
    EXPECT_EQ(call(cmd, {{"fileName", "x.jar"}}), "err:Stop this instance before changing mods.") << cmd;
  auto refused = api.authed("DELETE", "/v1/profiles/" + id + "/mods/TorvLib1");
  EXPECT_EQ(refused.status, 400);
}

// Adds a source folder apart from the profile, so an import has to copy from outside the mods
// folder.
struct Import : Changes {
  testing::TempDir src;
  // rel may contain subfolders, which lets two sources share a file name, as x/dup.jar and
  // y/DUP.jar do apart from case.
  std::string source(const std::string& rel, const std::string& content = "jar") {
    write_file(src / rel, content);
    return (src / rel).string();
  }
  // Lists hidden names too, so a leftover part file shows up in the comparisons. Sorting is by
  // bytes: a leading dot comes before capitals, and those before small letters. A folder not yet
  // created counts as empty.
  std::vector<std::string> folder() {
    std::vector<std::string> out;
    if (!fs::exists(mods_dir(id))) return out;
    for (const auto& e : fs::directory_iterator(mods_dir(id))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// mods/ holds names chosen outside, and a mod file may begin with a dot: an import's sweep takes
// only the copies of its own exact form whose maker is gone, never a download's part file of a
// mod whose name looks like one.
TEST_F(Import, SweepsOnlyCopiesOfItsOwnExactForm) {
  const fs::path dir = mods_dir(id);
  // The tag of a process that has ended, so a copy carrying it has no maker left and may be swept.
  const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
  // Starts like an import's copy but ends with the owner tag of a download, one that belongs to
  // this running process.
  const std::string lookalike = ".torv-import-999999-1-00000000-fabric-api.jar." + torv::os::own_owner_tag() + ".part";
  // Its process has ended too, but the name has just a process id where the full tag belongs, so
  // it must stay.
  const std::string older = fmt::format(".torv-import-{}-5-0.part", torv::testing::ended_process_id());
  write_file(dir / lookalike, "downloading");
  write_file(dir / older, "someone's");
  write_file(dir / (".torv-import-" + gone + "-5-0.part"), "left by a kill");
  ok(call("import_local_profile_mods", {{"sourcePaths", {source("a.jar")}}}));
  // The import ran the sweep before this: just the copy with the ended process's full tag is gone,
  // and a.jar is added.
  EXPECT_EQ(folder(), (std::vector<std::string>{older, lookalike, "a.jar"}));
}

TEST_F(Import, AddsAllOrNothing) {
  json added = ok(call("import_local_profile_mods",
                       {{"sourcePaths", {source("c.jar", "ccc"), source("a/A.jar"), source("b.JAR")}}}));
  ASSERT_EQ(added.size(), 3u);
  // The reply keeps the order of the request, not that of the folder, so c.jar comes first.
  EXPECT_EQ(added[0]["file_name"], "c.jar");
  EXPECT_EQ(added[0]["file_size"], 3);
  EXPECT_EQ(added[2]["enabled"], true);
  EXPECT_EQ(folder(), (std::vector<std::string>{"A.jar", "b.JAR", "c.jar"}));
  // One event for the whole import, not one for each of the three files.
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 1u);

  struct Refusal {
    std::vector<std::string> sources;
    std::string text;
  };
  fs::create_directories(src / "dir.jar");
  // Several rows put a good file before the bad one, so a copy made before the refusal would show
  // in the folder. dup.jar with DUP.jar, and C.JAR against the installed c.jar, clash because case
  // is ignored.
  const std::vector<Refusal> refusals = {
      {{source("new1.jar"), (src / "dir.jar").string()}, (src / "dir.jar").string() + " is not a file."},
      {{source("new2.jar"), source("readme.txt")}, "Local mods must be .jar files."},
      {{source("x/dup.jar"), source("y/DUP.jar")}, "DUP.jar was selected more than once."},
      {{source("C.JAR")}, "A mod named C.JAR is already installed in this instance."},
      {{source("off.jar.disabled")}, "Choose the enabled .jar file for off.jar.disabled."},
      {{(src / "absent.jar").string()}, "Read " + (src / "absent.jar").string() + ": No such file or directory"},
      {{}, "Choose at least one mod JAR to add."},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(call("import_local_profile_mods", {{"sourcePaths", r.sources}}), "err:" + r.text);
    EXPECT_EQ(folder(), (std::vector<std::string>{"A.jar", "b.JAR", "c.jar"})) << r.text;
  }
  const std::string vanilla = create_profile("", "Plain");
  // The empty list would be refused as well; getting the loader's message shows that the loader is
  // checked first, before a mods folder is made.
  EXPECT_EQ(app.call("import_local_profile_mods", json{{"profileId", vanilla}, {"sourcePaths", json::array()}}.dump()),
            "err:Modrinth mod installs require Fabric, Forge, or NeoForge.");
  EXPECT_FALSE(fs::exists(mods_dir(vanilla)));
}

TEST_F(Import, ANameTakenBeforeTheLinksRollsBack) {
  auto s = services();
  // Runs after the check for installed names and before the copies get their final names. A file
  // that appears in this gap can be caught only by the link itself, which does not replace an
  // existing name.
  s.before_import_links = [&] { write_file(mods_dir(id) / "two.jar", "someone else's"); };
  auto r = mods::import_local_profile_mods(s, id, {source("one.jar"), source("two.jar"), source("three.jar")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Add two.jar to this instance: File exists");
  // one.jar and three.jar must be gone under any name, while the file that took two.jar is not the
  // import's to remove.
  EXPECT_EQ(folder(), (std::vector<std::string>{"two.jar"}));
  EXPECT_EQ(read_file(mods_dir(id) / "two.jar"), "someone else's");
  EXPECT_TRUE(app.events().named("profile-mods-changed").empty());
}

TEST_F(Import, ACopyThatRunsOutOfSpaceLeavesNothingAndSaysSo) {
  // The disk fills up halfway through the copy of the file at `full`: half of it is written,
  // then the write fails as a full disk's does. Each file is smaller than one write.
  for (std::size_t full : {0u, 1u, 2u}) {
    SCOPED_TRACE(full);
    auto s = services();
    std::size_t writes = 0;
    // Stands in for the write of the copies and returns an errno, with 0 for success. With full at
    // 1, the first call writes all 4000 bytes, and the second writes 2000 and then returns ENOSPC.
    s.import_write = [&](int fd, std::string_view bytes) {
      if (writes++ < full) return os::write_all(fd, bytes);
      (void)os::write_all(fd, bytes.substr(0, bytes.size() / 2));
      return ENOSPC;
    };
    std::vector<std::string> sources;
    for (const char* name : {"one.jar", "two.jar", "three.jar"})
      sources.push_back(source(name, std::string(4000, 'm')));
    auto r = mods::import_local_profile_mods(s, id, sources);
    ASSERT_FALSE(r);
    // The message names the source being copied when the space ran out, so it moves with full.
    EXPECT_EQ(r.error().display(), "Copy " + sources[full] + ": No space left on device");
    // Both the half-written copy and the complete ones before it must be removed.
    EXPECT_EQ(folder(), std::vector<std::string>{});
    EXPECT_TRUE(app.events().named("profile-mods-changed").empty());
  }
}

// The flush of the copies names its step and the copy it met, not the first source: here the copy
// of the second file is gone from the mods folder once written, so its flush cannot open it.
TEST_F(Import, AFlushThatFailsNamesItsCopyAndLeavesNothing) {
  auto s = services();
  std::size_t writes = 0;
  // The hook gets just a descriptor, so it finds the copy's path through /proc/self/fd. Each
  // source is three bytes and takes one write, so the count of 1 picks the second file. It still
  // returns 0, which lets the import go on to the flush.
  s.import_write = [&](int fd, std::string_view bytes) {
    if (int err = os::write_all(fd, bytes); err != 0) return err;
    if (writes++ == 1) fs::remove(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)));
    return 0;
  };
  std::vector<std::string> sources;
  for (const char* name : {"one.jar", "two.jar", "three.jar"}) sources.push_back(source(name));
  auto r = mods::import_local_profile_mods(s, id, sources);
  ASSERT_FALSE(r);
  // The step and sources[1] both matter: the first copy flushes well, and the failure belongs to
  // the second.
  EXPECT_EQ(r.error().display(), "Flush copy of " + sources[1] + ": No such file or directory");
  EXPECT_EQ(folder(), std::vector<std::string>{});
  EXPECT_TRUE(app.events().named("profile-mods-changed").empty());
}

}  // namespace
}  // namespace torv::modrinth_test
