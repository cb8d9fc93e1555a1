// The update check and the updates, through the commands and the routes.

#include <gtest/gtest.h>

#include "core/runtime/cancel.hpp"
#include "tests/mods/fixture.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::modrinth_test {
namespace {

using fakes::FakeModFile;
using fakes::FakeModProject;
using fakes::FakeModVersion;

// The game version of the catalogue's versions, and the one the update request is expected to
// carry for the profile.
const std::string kMc = "torv-fake-1.0";

struct Updates : ModsFixture {
  // Created anew for each test by SetUp, so rows and files from one test don't reach the next.
  std::string id;
  void SetUp() override { id = create_profile(); }

  // A project with an old and a new version; `missing` makes the new JAR's download fail.
  void two_versions(const std::string& project, const std::string& title, bool missing = false) {
    // The content "<project> one" must stay the same as in recorded(): its digest is what ties an
    // installed row to this version.
    FakeModVersion v1{project + "-1", "1.0",      "2026-01-01T00:00:00Z",
                      {kMc},          {"fabric"}, {FakeModFile{project + "-1.jar", project + " one"}}};
    FakeModVersion v2{project + "-2", "2.0",      "2026-02-01T00:00:00Z",
                      {kMc},          {"fabric"}, {FakeModFile{project + "-2.jar", project + " two"}}};
    // Only the new version's file is missing, so the update is still offered and fails at the
    // download.
    v2.files[0].missing = missing;
    catalogue.add_project(FakeModProject{project, project, title, std::nullopt, {v1, v2}});
  }
  // A row as if version 1 had been installed (with its digest unless `digest` is false).
  void recorded(const std::string& project, const std::string& title, bool digest = true,
                const std::string& version_id = "") {
    mods::ProfileModrinthMod m;
    m.id = mods::profile_mod_row_id(id, project);
    m.profile_id = id;
    m.project_id = project;
    // Another version id changes only what the row claims: file and digest remain those of version
    // 1. The catalogue therefore still finds the project by digest, and the check compares its
    // offer with the id given here.
    m.version_id = version_id.empty() ? project + "-1" : version_id;
    m.name = title;
    m.version_number = "1.0";
    m.file_name = project + "-1.jar";
    m.file_path = (mods_dir(id) / m.file_name).string();
    if (digest) m.sha512 = fakes::FakeModrinth::sha512_of(project + " one");
    // The old JAR is really on disk, so a test can see whether an update removed it or left it.
    testing::write_file(mods_dir(id) / m.file_name, project + " one");
    ASSERT_TRUE(app.state().db->with([&](state::Connection& c) { return mods::upsert_profile_modrinth_mod(c, m); }));
  }
  // The reply is text: "ok:" and the JSON, or "err:" and the message. ok() gives the JSON of a
  // successful one.
  std::string check() { return app.call("check_profile_mod_updates", json{{"profileId", id}}.dump()); }
};

TEST_F(Updates, CheckBatchesDigestsAndLooksUpTheRest) {
  EXPECT_EQ(check(), "ok:[]");  // no rows: nothing asked
  EXPECT_TRUE(catalogue.update_bodies().empty());

  two_versions("A", "alpha");
  recorded("A", "alpha", false);  // no digest: looked up by itself, no batch request
  EXPECT_EQ(ok(check()).size(), 1u);
  EXPECT_TRUE(catalogue.update_bodies().empty());

  // "alpha" is still recorded without a digest from the step above, so the next check mixes single
  // lookups with a batch.
  two_versions("G", "gamma");
  two_versions("B", "Beta");
  two_versions("S", "same");
  two_versions("N", "no digest");
  two_versions("O", "offered older");
  recorded("G", "gamma");
  recorded("B", "Beta");
  recorded("S", "same", true, "S-2");  // already at the offered version
  // Looked up by itself, this row already has the newest version and must not be listed.
  recorded("N", "no digest", false, "N-2");
  // O-3 isn't in the catalogue. The offer is O-2, and a different id is enough to list it.
  recorded("O", "offered older", true, "O-3");
  recorded("Z", "lost", false);  // lookup fails: dropped alone

  json updates = ok(check());
  std::vector<std::string> names;
  for (const auto& u : updates) names.push_back(u["name"]);
  // Results of the batch and of the single lookups are merged and sorted by title without regard
  // to case; a plain byte order would put "Beta" before "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma", "offered older"}));
  EXPECT_EQ(updates[2], json({{"project_id", "G"},
                              {"name", "gamma"},
                              {"installed_version_number", "1.0"},
                              {"latest_version_id", "G-2"},
                              {"latest_version_number", "2.0"}}));
  using fakes::FakeModrinth;
  // Four rows with a digest make one request, and its hashes are sorted instead of following the
  // order of recording (G, B, S, O). A, N and Z have no digest and so don't appear.
  ASSERT_EQ(catalogue.update_bodies().size(), 1u);
  EXPECT_EQ(catalogue.update_bodies()[0], R"({"algorithm":"sha512","game_versions":["torv-fake-1.0"],"hashes":[")" +
                                              FakeModrinth::sha512_of("B one") + R"(",")" +
                                              FakeModrinth::sha512_of("G one") + R"(",")" +
                                              FakeModrinth::sha512_of("O one") + R"(",")" +
                                              FakeModrinth::sha512_of("S one") + R"("],"loaders":["fabric"]})");

  testing::ApiFixture api{app.shared()};
  auto route = api.authed("GET", "/v1/profiles/" + id + "/mods/updates");
  ASSERT_EQ(route.status, 200);
  EXPECT_EQ(json::parse(route.body), updates);
  EXPECT_EQ(api.authed("GET", "/v1/profiles/nobody/mods/updates").status, 404);

  // A failed batch fails the whole check; a running game does not stop it.
  app.state().runs->register_run(id, runtime::CancellationToken());
  EXPECT_EQ(ok(check()), updates);
  catalogue.set_file("/v2/version_files/update", "busy", 503);
  EXPECT_EQ(check(), "err:Download error: Modrinth update check: HTTP 503 Service Unavailable");
  // This answer arrives with success but is a list where a map from digest to version is expected.
  // Only the prefix is compared, as the rest is the parser's own wording.
  catalogue.set_file("/v2/version_files/update", "[]");
  EXPECT_TRUE(check().starts_with("err:Download error: Parse Modrinth update check: "));
  // This new profile has no rows either, yet the result is an error and not an empty list: the
  // loader is checked before the rows are.
  EXPECT_EQ(app.call("check_profile_mod_updates", json{{"profileId", create_profile("", "V")}}.dump()),
            "err:Modrinth mod installs require Fabric, Forge, or NeoForge.");
}

TEST_F(Updates, UpdateAllGoesOnPastAFailure) {
  two_versions("A", "alpha", true);
  two_versions("B", "Beta");
  recorded("A", "alpha");
  recorded("B", "Beta");
  testing::LogCapture log;
  testing::ApiFixture api{app.shared()};
  auto r = api.authed("POST", "/v1/profiles/" + id + "/mods/update-all");
  // One failed mod doesn't fail the request: the status stays 200 and the body sorts the titles
  // into the two lists.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"updated":["Beta"],"failed":["alpha"]})");
  EXPECT_NE(log.text().find("warning Update alpha failed: Download error: Download "), std::string::npos) << log.text();
  EXPECT_TRUE(fs::exists(mods_dir(id) / "B-2.jar"));
  // A successful update leaves only the new JAR. The failed one keeps its old JAR untouched, so
  // the mod still works as before.
  EXPECT_FALSE(fs::exists(mods_dir(id) / "B-1.jar"));
  EXPECT_EQ(testing::read_file(mods_dir(id) / "A-1.jar"), "A one");
  // The event is sent once for the whole run, not once for each mod.
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 1u);

  // Nothing left to update: two empty lists, the event once more.
  catalogue.add_project(FakeModProject{"A", "A", "alpha", std::nullopt, {}});
  // B is now at B-2 and A has no version to offer, so neither is tried again.
  EXPECT_EQ(app.call("update_all_profile_mods", json{{"profileId", id}}.dump()), R"(ok:{"updated":[],"failed":[]})");
  EXPECT_EQ(app.events().named("profile-mods-changed").size(), 2u);
}

TEST_F(Updates, SingleUpdateIsAnInstallAndBothRefuseARunningGame) {
  two_versions("B", "Beta");
  recorded("B", "Beta");
  testing::ApiFixture api{app.shared()};
  auto r = api.authed("POST", "/v1/profiles/" + id + "/mods/B/update");
  ASSERT_EQ(r.status, 200) << r.body;
  // The answer has the shape of an install's result, with the new row under "installed".
  EXPECT_EQ(json::parse(r.body)["installed"]["version_id"], "B-2");

  app.state().runs->register_run(id, runtime::CancellationToken());
  // The update above made requests of its own; without clearing them the last check would count
  // those too.
  catalogue.server().clear_log();
  EXPECT_EQ(app.call("update_profile_mod", json{{"profileId", id}, {"projectId", "B"}}.dump()),
            "err:Stop this instance before changing mods.");
  EXPECT_EQ(api.authed("POST", "/v1/profiles/" + id + "/mods/update-all").status, 400);
  // Both refusals come before the catalogue is asked anything.
  EXPECT_TRUE(catalogue.server().requests().empty());
}

}  // namespace
}  // namespace torv::modrinth_test
