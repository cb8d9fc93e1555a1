// Catalogue installs into a profile through the command and the route: the dependency walk,
// digests, kept states, collisions, progress events and the guards.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/runtime/cancel.hpp"
#include "tests/fakes/world.hpp"
#include "tests/mods/fixture.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::modrinth_test {
namespace {

using fakes::FakeModDependency;
using fakes::FakeModFile;
using fakes::FakeModProject;
using fakes::FakeModVersion;

// Equals the mcVersion that create_profile sends. Versions built here list it as their one game
// version, so changing either string alone would leave the catalogue with nothing compatible.
const std::string kMc = "torv-fake-1.0";

FakeModVersion fabric_version(const std::string& id, const std::string& file, std::vector<FakeModDependency> deps = {},
                              const std::string& date = "2026-01-01T00:00:00Z") {
  FakeModVersion v{id, id + "-number", date, {kMc}, {"fabric"}, {FakeModFile{file, "jar of " + id}}, std::move(deps)};
  return v;
}

// Id, slug and title all differ, so an assertion shows which of them the install used. Adding a
// project again under the same id is how tests publish a different version list.
FakeModProject project(const std::string& id, std::vector<FakeModVersion> versions) {
  return FakeModProject{id, id + "-slug", "Title " + id, std::nullopt, std::move(versions)};
}

// Names a project without pinning a version, which leaves the choice to the install.
// dependency_type keeps its default, which the install treats as required.
FakeModDependency on(const std::string& project_id) { return FakeModDependency{project_id, std::nullopt}; }

struct Install : ModsFixture {
  // Returns the raw "ok:" or "err:" reply so that tests can check refusals as well. The project
  // argument may be an id or a slug.
  std::string install(const std::string& profile, const std::string& project) {
    return app.call("install_modrinth_mod", json{{"profileId", profile}, {"projectId", project}}.dump());
  }
  // Reads what the profile has recorded, not what lies in the folder; tests compare the two to see
  // that they agree.
  json rows(const std::string& profile) {
    return ok(app.call("list_profile_mods", json{{"profileId", profile}}.dump()));
  }
};

TEST_F(Install, WalksRequiredDependenciesDepthFirstOnce) {
  // Root needs A then B; B needs C; C needs Root back; A needs B again; D is optional; a pin
  // for the wrong loader falls back to its project's own choice; a lost project only warns.
  FakeModVersion forge_pin = fabric_version("pin-forge", "pinned-forge.jar");
  // The profile runs fabric, so this pin cannot be used as it stands. pinned.jar has to arrive in
  // place of pinned-forge.jar.
  forge_pin.loaders = {"forge"};
  catalogue.add_project(project("PinP", {fabric_version("pin-fabric", "pinned.jar"), forge_pin}));
  catalogue.add_project(project("A", {fabric_version("a1", "a.jar", {on("B")})}));
  catalogue.add_project(project("B", {fabric_version("b1", "b.jar", {on("C")})}));
  catalogue.add_project(project("C", {fabric_version("c1", "c.jar", {on("Root")})}));
  catalogue.add_project(project("D", {fabric_version("d1", "d.jar")}));
  FakeModDependency optional_d = on("D");
  optional_d.dependency_type = "optional";
  FakeModDependency pinned{"PinP", "pin-forge"};
  // Gives a version id and no project, so the install has to find the project through the version
  // itself.
  FakeModDependency pin_without_project{std::nullopt, "pin-forge"};
  // A project id of two spaces names nothing. It must be skipped silently, appearing neither among
  // the installed names nor among the failures.
  FakeModDependency blank{"  ", std::nullopt};
  // The last-listed dependency is handled first. B brings in C, and C's need for Root ends there
  // because Root is already being installed. A then finds B done, the two pins share one PinP, and
  // Gone comes last. That gives C, B, A, PinP.
  catalogue.add_project(project(
      "Root", {fabric_version("root1", "root.jar",
                              {on("Gone"), pinned, pin_without_project, blank, on("A"), optional_d, on("B")})}));
  const std::string id = create_profile();

  testing::LogCapture log;
  json result = ok(install(id, "Root-slug"));
  // The request used the slug, but the answer carries the catalogue's own id.
  EXPECT_EQ(result["installed"]["project_id"], "Root");
  // Each after what it requires: C before B, which needs it.
  EXPECT_EQ(result["dependency_names"], json({"Title C", "Title B", "Title A", "Title PinP"}));
  // The pin without a project of its own leads to PinP, which the other pin installed; only the
  // lost project is missing.
  EXPECT_EQ(result["failed_dependencies"],
            json::parse(R"([{"project_id":"Gone","name":"Gone",)"
                        R"("error":"Download error: Modrinth project: HTTP 404 Not Found"}])"));
  for (const char* file : {"root.jar", "a.jar", "b.jar", "c.jar", "pinned.jar"})
    EXPECT_TRUE(fs::exists(mods_dir(id) / file)) << file;
  EXPECT_FALSE(fs::exists(mods_dir(id) / "d.jar"));
  EXPECT_TRUE(log.has("warning Dependency resolve failed: Download error: Modrinth project: HTTP 404 Not Found"))
      << log.text();
  // Root and its four dependencies are recorded; the optional D and the lost project leave no row.
  EXPECT_EQ(rows(id).size(), 5u);

  auto progress = app.events().named("mod-install-progress");
  ASSERT_GE(progress.size(), 2u);
  // The opening and closing events repeat the id exactly as the caller sent it, here the slug, so
  // that a caller can match them to its request. The name is still empty at first because the
  // project has not been looked up yet.
  EXPECT_EQ(progress.front().payload, R"({"profile_id":")" + id +
                                          R"(","project_id":"Root-slug","name":"","stage":"resolving",)"
                                          R"("bytes_done":0,"bytes_total":null})");
  EXPECT_EQ(progress.back().payload, R"({"profile_id":")" + id +
                                         R"(","project_id":"Root-slug","name":"Title Root","stage":"done",)"
                                         R"("bytes_done":0,"bytes_total":null})");
  // A quick download shows one "downloading" event, at its total, under the project's own id.
  int root_downloads = 0;
  for (const auto& e : progress)
    if (e.payload.find(R"("project_id":"Root","name":"Title Root","stage":"downloading","bytes_done":12,)"
                       R"("bytes_total":12})") != std::string::npos)
      ++root_downloads;
  EXPECT_EQ(root_downloads, 1);
  auto changed = app.events().named("profile-mods-changed");
  // One event covers the whole install, although five files were written.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, R"({"profile_id":")" + id + R"("})");

  // A project already recorded is neither reinstalled nor walked.
  catalogue.add_project(project("E", {fabric_version("e1", "e.jar", {on("A")})}));
  // Cleared so that the count below sees requests of the second install alone; a.jar was fetched
  // once during the first.
  catalogue.server().clear_log();
  json again = ok(install(id, "E"));
  EXPECT_EQ(again["dependency_names"], json::array());
  EXPECT_EQ(again["failed_dependencies"], json::array());
  EXPECT_EQ(catalogue.server().count("/cdn/a1/a.jar"), 0u);
}

TEST_F(Install, LooksEachProjectUpOnceAndChoosesDependenciesWhileTheModDownloads) {
  // The mod itself downloads last, once its dependencies are in; what overlaps is the choice of
  // one dependency with the download of the one installed before it (the last-listed goes first).
  catalogue.add_project(project("Lib", {fabric_version("lib1", "lib.jar")}));
  catalogue.add_project(project("Next", {fabric_version("next1", "next.jar")}));
  catalogue.add_project(project("Top", {fabric_version("top1", "top.jar", {on("Lib"), on("Next")})}));
  const std::string id = create_profile();
  // Next's JAR is answered once Lib's versions have been asked for (or after a hang guard): a
  // walk that chooses Lib only after Next is installed never gets there.
  std::atomic<bool> chosen_meanwhile{false};
  // The before hook runs while the server holds the reply back, which lets the test stall one
  // download and watch what else is requested meanwhile.
  fakes::ScriptedReply jar;
  // Must match the bytes fabric_version gave next1, since the install checks the size and digest
  // of what it receives.
  jar.body = "jar of next1";
  jar.before = [&] {
    // Waits up to 1000 times 10 ms, about ten seconds, so a walk that never asks for Lib fails the
    // test instead of hanging it.
    for (int i = 0; i < 1000 && catalogue.server().count("/v2/project/Lib/version") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counted again because the loop also ends when its time runs out.
    chosen_meanwhile = catalogue.server().count("/v2/project/Lib/version") > 0;
  };
  catalogue.server().script("GET", "/cdn/next1/next.jar", jar);
  catalogue.server().clear_log();

  EXPECT_EQ(ok(install(id, "Top-slug"))["dependency_names"], json({"Title Next", "Title Lib"}));
  EXPECT_TRUE(chosen_meanwhile);
  std::vector<std::string> paths;
  for (const auto& r : catalogue.server().requests()) paths.push_back(r.path);
  // Overlapping requests can reach the server in varying order, so the paths are sorted and only
  // the set and the number of requests are compared.
  std::sort(paths.begin(), paths.end());
  // Three requests per project: the project, its versions and the JAR. A repeated lookup would add
  // a tenth entry and fail the comparison. Top is looked up by slug, but its versions are asked
  // for by id.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/cdn/lib1/lib.jar", "/cdn/next1/next.jar", "/cdn/top1/top.jar",
                                      "/v2/project/Lib", "/v2/project/Lib/version", "/v2/project/Next",
                                      "/v2/project/Next/version", "/v2/project/Top-slug", "/v2/project/Top/version"}));
}

TEST_F(Install, WritesEachDependencyBeforeWhatRequiresIt) {
  // Top needs Lib, Lib needs Base: a kill at any moment leaves libraries without their mod at
  // worst, never a mod without its libraries.
  catalogue.add_project(project("Base", {fabric_version("base1", "base.jar")}));
  catalogue.add_project(project("Lib", {fabric_version("lib1", "lib.jar", {on("Base")})}));
  catalogue.add_project(project("Top", {fabric_version("top1", "top.jar", {on("Lib")})}));
  const std::string id = create_profile();
  std::mutex mutex;
  // Filled from the server's side while the install runs, hence the mutex; it is read after
  // install has returned.
  std::vector<std::string> seen;  // "<requested file>: <files in the mods folder then>"
  for (const auto& [version, file] : std::vector<std::pair<std::string, std::string>>{
           {"base1", "base.jar"}, {"lib1", "lib.jar"}, {"top1", "top.jar"}}) {
    fakes::ScriptedReply jar;
    jar.body = "jar of " + version;
    // file is captured by value because it belongs to one pass of the loop, while the hook runs
    // later, during the install. What is captured by reference outlives that call.
    jar.before = [&, file] {
      std::vector<std::string> names;
      // Lists every entry, so a partial file left in the folder when a JAR is requested would show
      // up in the line too. The folder must exist before the first download, or the iterator
      // throws.
      for (const auto& e : fs::directory_iterator(mods_dir(id))) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      std::string line = file + ":";
      for (const auto& n : names) line += " " + n;
      std::lock_guard lock(mutex);
      seen.push_back(line);
    };
    catalogue.server().script("GET", "/cdn/" + version + "/" + file, jar);
  }

  json result = ok(install(id, "Top"));
  EXPECT_EQ(result["dependency_names"], json({"Title Base", "Title Lib"}));
  EXPECT_EQ(result["failed_dependencies"], json::array());
  EXPECT_EQ(seen, (std::vector<std::string>{"base.jar:", "lib.jar: base.jar", "top.jar: base.jar lib.jar"}));
}

TEST_F(Install, ADependencyThatCannotBeDownloadedIsNamedInTheAnswer) {
  // Top needs A and B; B's JAR fails in each of the catalogue's failure modes.
  catalogue.add_project(project("A", {fabric_version("a1", "a.jar")}));
  catalogue.add_project(project("B", {fabric_version("b1", "b.jar")}));
  catalogue.add_project(project("Top", {fabric_version("top1", "top.jar", {on("A"), on("B")})}));
  // Wraps the catalogue's server so that the control can inject faults into it by route.
  std::vector<fakes::RunningFake> fakes{{"modrinth", {}, nullptr, &catalogue.server(), nullptr}};
  fakes::FakeWorldControl control(fakes);
  const std::string url = catalogue.file_url("b1", "b.jar");
  struct Case {
    std::string fault;
    std::string error;
  };
  // B's JAR is 9 bytes long. The cut reply stops with 5 bytes still to come, so 4 arrived, and the
  // garbage reply delivers 30 bytes and fails on size.
  const std::vector<Case> cases = {
      {"503", "Download error: Download " + url + ": HTTP 503 Service Unavailable"},
      {"cut", "Download error: Read " + url + ": error reading response body: transfer closed with 5 bytes remaining"},
      {"garbage", "Download error: Download " + url + ": size mismatch (expected 9 bytes, got 30)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(control.apply("TORV_FAKE_ROUTE=modrinth GET /cdn/b1/b.jar " + c.fault), std::vector<std::string>{});
    // A new profile for each fault, because A and Top recorded by an earlier case would count as
    // already installed.
    const std::string id = create_profile("fabric", "Mods " + c.fault);
    testing::LogCapture log;
    json result = ok(install(id, "Top"));
    // A failed dependency does not fail the install: the mod itself still goes in, and the answer
    // names what is absent.
    EXPECT_EQ(result["installed"]["project_id"], "Top");
    EXPECT_EQ(result["dependency_names"], json({"Title A"}));
    ASSERT_EQ(result["failed_dependencies"].size(), 1u) << result.dump();
    const json& failed = result["failed_dependencies"][0];
    EXPECT_EQ(failed["project_id"], "B");
    // B was found before its download failed, so its title is known. A project that cannot be
    // looked up, such as Gone in the first test, is listed under its id.
    EXPECT_EQ(failed["name"], "Title B");
    // Compared by prefix, because the message may carry more text after the part that matters
    // here.
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with(c.error)) << failed.dump() << "\n" << c.error;
    EXPECT_TRUE(log.has("warning Dependency install failed for B: " + failed["error"].get<std::string>()))
        << log.text();
    // The mod and the library that came, and nothing half written of the one that did not.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mods_dir(id))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "top.jar"}));
    std::vector<std::string> recorded;
    for (const auto& row : rows(id)) recorded.push_back(row["project_id"]);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (std::vector<std::string>{"A", "Top"}));
  }
}

// A catalogue that takes a request and then sends nothing ends the install at the request
// low-speed window, with a text that says so, and lets go of the profile: another caller's
// removal, waiting behind the install for the profile's mods, goes through.
TEST_F(Install, ACatalogueThatStopsAnsweringEndsTheInstallAndFreesTheProfile) {
  catalogue.add_project(project("Keep", {fabric_version("k1", "keep.jar")}));
  catalogue.add_project(project("Top", {fabric_version("top1", "top.jar")}));
  struct Case {
    std::string path;
    std::string op;
    std::string request;
  };
  const std::string api = catalogue.api_url() + "/v2/project/Top";
  // The first pattern ends in $ so that it stalls the project lookup and leaves the versions route
  // alone. The second lets the lookup through and stalls the step after it. The closing bracket in
  // request completes the "for url (...)" part of the message.
  for (const Case& c : {Case{"^/v2/project/Top$", "Modrinth project", api + ")"},
                        Case{"^/v2/project/Top/version.*", "Modrinth versions", api + "/version)"}}) {
    SCOPED_TRACE(c.op);
    const std::string id = create_profile("fabric", "Mods " + c.op);
    // Gives the waiting caller something to remove later.
    ok(install(id, "Keep"));
    auto s = services();
    // One second without data ends the request long before the 30-second delay would. The setting
    // is on this copy of the services alone; the removal uses its own.
    s.download_timings.request_low_speed_window = std::chrono::seconds(1);
    std::promise<void> asked;
    std::once_flag once;
    fakes::ScriptedReply silent;
    silent.route_answers = true;
    silent.delay = std::chrono::seconds(30);
    // The hook may run more than once if the request is repeated, and setting a promise twice
    // throws, so call_once guards it.
    silent.before = [&] { std::call_once(once, [&] { asked.set_value(); }); };
    catalogue.server().script("GET", c.path, silent);

    // Starts as an error, so a thread that never stored its result cannot pass for a success.
    Result<mods::ModInstallResult> installed = fail(CoreError::mods("not run"));
    std::thread installing([&] {
      installed = mods::install_modrinth_mod(s, id, "Top");
      std::call_once(once, [&] { asked.set_value(); });  // an install that never asked
    });
    // Holds the removal back until the install has reached the catalogue, so that the two really
    // compete for the profile.
    asked.get_future().wait();
    auto other = services();
    const auto removed = mods::remove_profile_mod(other, id, "Keep");
    // Join comes before installed is read, since the other thread writes it.
    installing.join();
    // Takes the stall away so that it cannot affect the next case, which needs the project lookup
    // to answer.
    catalogue.server().unscript("GET", c.path);

    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().display(), "Download error: " + c.op + ": error sending request for url (" + c.request +
                                               ": stalled (no data for 1s)");
    EXPECT_TRUE(removed) << removed.error().display();
    // Empty for two reasons: the removal took keep.jar away, and the stalled install wrote
    // nothing.
    EXPECT_TRUE(fs::is_empty(mods_dir(id)));
  }
}

TEST_F(Install, StopsAfterSixteenDependencies) {
  for (int i = 0; i <= 20; ++i) {
    std::vector<FakeModDependency> deps;
    // Chain20 requires nothing, so the chain is 20 dependencies deep below Chain0, well past the
    // limit.
    if (i < 20) deps.push_back(on("Chain" + std::to_string(i + 1)));
    catalogue.add_project(
        project("Chain" + std::to_string(i),
                {fabric_version("c" + std::to_string(i), "chain" + std::to_string(i) + ".jar", deps)}));
  }
  const std::string id = create_profile();
  testing::LogCapture log;
  json result = ok(install(id, "Chain0"));
  // Chain0 is the requested mod and does not count towards the limit. Chain1 to Chain16 fill it,
  // and Chain17 is the first one refused.
  EXPECT_EQ(result["dependency_names"].size(), 16u);
  // The deepest first: each after what it requires.
  EXPECT_EQ(result["dependency_names"].front(), "Title Chain16");
  EXPECT_EQ(result["dependency_names"].back(), "Title Chain1");
  EXPECT_EQ(log.count("warning Dependency chain exceeded 16; stopping"), 1) << log.text();
  EXPECT_FALSE(fs::exists(mods_dir(id) / "chain17.jar"));
  // Chain17 is reported under its id rather than its title. Chain18 to Chain20 do not appear,
  // because the walk stops before reaching them.
  EXPECT_EQ(result["failed_dependencies"],
            json::parse(R"([{"project_id":"Chain17","name":"Chain17",)"
                        R"("error":"Not installed: one install adds at most 16 required dependencies"}])"));
}

TEST_F(Install, DigestMismatchLeavesNothingBehind) {
  FakeModVersion bad = fabric_version("bad1", "bad.jar");
  // The catalogue announces a digest that the served bytes do not have, so the download completes
  // and fails at the check.
  bad.files[0].wrong_digest = true;
  catalogue.add_project(project("Bad", {bad}));
  const std::string id = create_profile();
  std::string r = install(id, "Bad");
  EXPECT_TRUE(r.starts_with("err:Download error: ")) << r;
  EXPECT_NE(r.find("sha512 checksum mismatch"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(mods_dir(id) / "bad.jar"));
  EXPECT_FALSE(fs::exists(mods_dir(id) / "bad.jar.part"));
  EXPECT_EQ(rows(id), json::array());
  EXPECT_TRUE(app.events().named("profile-mods-changed").empty());

  // Over a recorded version the old file and row stay as they were.
  catalogue.add_project(project("Bad", {fabric_version("good1", "bad.jar")}));
  json before = ok(install(id, "Bad"))["installed"];
  catalogue.add_project(project("Bad", {bad}));
  EXPECT_TRUE(install(id, "Bad").starts_with("err:"));
  // Compares the whole row, so a changed version, time or state would show.
  EXPECT_EQ(rows(id)[0], before);
  EXPECT_EQ(testing::read_file(mods_dir(id) / "bad.jar"), "jar of good1");
}

TEST_F(Install, ReinstallKeepsStateIdAndReplacesChangedBytes) {
  // Versions s1 and s2 both give 9-byte JARs named same.jar. A check of name and size alone would
  // take the old file for the new one.
  catalogue.add_project(project("Same", {fabric_version("s1", "same.jar")}));
  const std::string id = create_profile();
  json first = ok(install(id, "Same"))["installed"];

  // The new version keeps the file name and size: its bytes must still arrive.
  catalogue.add_project(project("Same", {fabric_version("s2", "same.jar")}));
  json second = ok(install(id, "Same"))["installed"];
  // The id and install time belong to the mod's row and survive a version change; the version id
  // and the bytes do not.
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["installed_at"], first["installed_at"]);
  EXPECT_EQ(second["version_id"], "s2");
  EXPECT_EQ(testing::read_file(mods_dir(id) / "same.jar"), "jar of s2");

  // Identical bytes in place: kept, no "downloading" event.
  app.events().clear();
  catalogue.server().clear_log();
  ok(install(id, "Same"));
  EXPECT_EQ(catalogue.server().count("/cdn/s2/same.jar"), 0u);
  // The install still reports its other stages, so the absence of "downloading" below is not just
  // an absence of events.
  EXPECT_FALSE(app.events().named("mod-install-progress").empty());
  for (const auto& e : app.events().named("mod-install-progress"))
    EXPECT_EQ(e.payload.find("downloading"), std::string::npos) << e.payload;

  // A disabled mod stays disabled under its new name, and its old file goes.
  ok(app.call("toggle_profile_mod", json{{"profileId", id}, {"projectId", "Same"}}.dump()));
  catalogue.add_project(project("Same", {fabric_version("s3", "same-3.jar")}));
  json third = ok(install(id, "Same"))["installed"];
  EXPECT_EQ(third["id"], first["id"]);
  EXPECT_EQ(third["enabled"], false);
  // The new version's name gets the .disabled suffix, so the game does not start loading a mod the
  // player had switched off.
  EXPECT_EQ(third["file_name"], "same-3.jar.disabled");
  EXPECT_EQ(testing::read_file(mods_dir(id) / "same-3.jar.disabled"), "jar of s3");
  EXPECT_FALSE(fs::exists(mods_dir(id) / "same-3.jar"));
  EXPECT_FALSE(fs::exists(mods_dir(id) / "same.jar.disabled"));
}

TEST_F(Install, LocalFileOfTheSameNameIsRefusedBeforeDownloading) {
  catalogue.add_project(project("Loc", {fabric_version("l1", "local.jar")}));
  const std::string id = create_profile();
  fs::create_directories(mods_dir(id));
  // Neither file has a row in the profile, which is what makes them local mods. The refusal names
  // the plain file name, without the suffix.
  testing::write_file(mods_dir(id) / "local.jar.disabled", "player's");
  testing::write_file(mods_dir(id) / "local.jar", "player's");
  EXPECT_EQ(install(id, "Loc"),
            "err:A local mod named local.jar is already in this instance. Remove or rename it before installing the "
            "Modrinth version.");
  // Shows that the collision is found before any JAR is fetched.
  EXPECT_EQ(catalogue.server().count("/cdn/l1/local.jar"), 0u);
  EXPECT_EQ(testing::read_file(mods_dir(id) / "local.jar"), "player's");
}

TEST_F(Install, ProfileAndLoaderGuards) {
  // An empty loader makes create_profile leave the key out, which gives a profile without a mod
  // loader.
  const std::string vanilla = create_profile("");
  EXPECT_EQ(install(vanilla, "P7dR8mSH"), "err:Modrinth mod installs require Fabric, Forge, or NeoForge.");
  EXPECT_EQ(install("nope", "P7dR8mSH"), "err:Instance not found");
  const std::string id = create_profile();
  EXPECT_EQ(install(id, "missing"), "err:Download error: Modrinth project: HTTP 404 Not Found");
  // The project exists but has no versions, so the lookup succeeds and the choice of a version
  // fails. That yields its own message, with the title and the loader's display name.
  catalogue.add_project(project("Beta", {}));
  EXPECT_EQ(install(id, "Beta"),
            "err:No compatible Modrinth version found for Title Beta on Minecraft " + kMc + " Fabric.");
  EXPECT_TRUE(app.events().named("profile-mods-changed").empty());
}

TEST_F(Install, RunningGuardCountsOnlyAStartedGame) {
  const std::string id = create_profile();
  auto& runs = *app.state().runs;
  auto s = services();
  EXPECT_TRUE(mods::ensure_profile_stopped(s, id));
  {
    // The reservation lives only within this block, so it is gone before any run is registered.
    auto reservation = runs.reserve_launch(id);  // still preparing: no process yet
    ASSERT_TRUE(reservation);
    EXPECT_TRUE(mods::ensure_profile_stopped(s, id));
  }
  // A run of another profile must not block this one.
  runs.register_run("other", runtime::CancellationToken());
  EXPECT_TRUE(mods::ensure_profile_stopped(s, id));
  runs.register_run(id, runtime::CancellationToken());
  EXPECT_EQ(mods::ensure_profile_stopped(s, id).error().display(), "Stop this instance before changing mods.");
  runs.request_run_stop(id);  // stopping still blocks
  EXPECT_EQ(mods::ensure_profile_stopped(s, id).error().display(), "Stop this instance before changing mods.");
  runs.remove_run(id);
  EXPECT_TRUE(mods::ensure_profile_stopped(s, id));
}

TEST_F(Install, RouteAnswers) {
  catalogue.seed_examples();
  // Shares the same application, so the route, the commands and the recorded events all see one
  // state.
  testing::ApiFixture api{app.shared()};
  const std::string id = create_profile();
  // The unknown field "extra" is ignored rather than refused.
  auto installed = api.authed("POST", "/v1/profiles/" + id + "/mods", {{"Content-Type", "application/json"}},
                              R"({"project_id":"TorvMod1","extra":1})");
  ASSERT_EQ(installed.status, 200) << installed.body;
  json body = json::parse(installed.body);
  EXPECT_EQ(body["dependency_names"], json({"Torv Lib"}));
  // Counts the keys of the installed mod's JSON object, so adding or dropping a field in the
  // answer breaks this line on purpose.
  EXPECT_EQ(body["installed"].size(), 15u);
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 1u);

  auto listed = api.authed("GET", "/v1/profiles/" + id + "/mods");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(json::parse(listed.body), rows(id));

  auto missing = api.authed("POST", "/v1/profiles/nope/mods", {{"Content-Type", "application/json"}},
                            R"({"project_id":"TorvMod1"})");
  EXPECT_EQ(missing.status, 404);
  // The same text the command returns after "err:", here paired with a 404 status and a code.
  EXPECT_EQ(missing.body, R"({"error":{"code":"not_found","message":"Instance not found"}})");
  app.state().runs->register_run(id, runtime::CancellationToken());
  auto running = api.authed("POST", "/v1/profiles/" + id + "/mods", {{"Content-Type", "application/json"}},
                            R"({"project_id":"TorvMod1"})");
  EXPECT_EQ(running.status, 400);
  EXPECT_EQ(running.body, R"({"error":{"code":"bad_request","message":"Stop this instance before changing mods."}})");
  // A repeated key is refused while the body is read, before the install runs, so the reply lacks
  // the usual "error" envelope.
  auto twice = api.authed("POST", "/v1/profiles/" + id + "/mods", {{"Content-Type", "application/json"}},
                          R"({"project_id":"a","project_id":"b"})");
  EXPECT_GE(twice.status, 400);
  EXPECT_EQ(twice.body.find("\"error\""), std::string::npos);
  // Still the one event from the first install: none of the refused requests announced a change.
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 1u);
}

TEST(ModDownloadProgress, ThrottlesToOneEventPer150Milliseconds) {
  runtime::RecordingEventSink events;
  // A clock the test moves by hand, so the 150 ms limit is checked exactly and without waiting.
  auto clock = runtime::FixedClock::at_unix(1'700'000'000);
  mods::ModDownloadProgress emit(events, clock, "p", "proj", "Name", 1000);
  auto copy = emit;  // copies share the last-sent time
  // Creating the object starts the first interval, so a report at 0 ms is held back, as is the one
  // at 149 ms. The one at 150 ms is sent.
  emit(10, std::nullopt);
  clock.advance(std::chrono::milliseconds(149));
  copy(20, 1000);
  EXPECT_TRUE(events.events().empty());
  clock.advance(std::chrono::milliseconds(1));
  copy(30, 1000);
  clock.advance(std::chrono::milliseconds(100));
  // This comes 250 ms after the start but 100 ms after the copy's event. It is held back only
  // because both objects share the last-sent time.
  emit(40, std::nullopt);
  clock.advance(std::chrono::milliseconds(10));
  // Sent 110 ms after the last event, inside the interval, because it reaches the total. No total
  // is passed here, so the 1000 given at construction fills bytes_total.
  emit(1000, std::nullopt);  // the total always goes out
  copy(1000, 1000);          // reported again once the file is in place: no second event
  auto sent = events.named("mod-install-progress");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload,
            R"({"profile_id":"p","project_id":"proj","name":"Name","stage":"downloading","bytes_done":30,)"
            R"("bytes_total":1000})");
  EXPECT_NE(sent[1].payload.find(R"("bytes_done":1000,"bytes_total":1000)"), std::string::npos);
}

}  // namespace
}  // namespace torv::modrinth_test
