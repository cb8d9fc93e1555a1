// Search and version lookups against the fake catalogue, through the command and the route,
// and the installed-mod store.

#include <gtest/gtest.h>

#include "core/mods/store.hpp"
#include "core/mods/versions.hpp"
#include "tests/mods/fixture.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_db.hpp"

namespace torv::modrinth_test {
namespace {

// Runs mod searches and version lookups against a fake catalogue server, then exercises the table
// of installed mods on a migrated database. The catalogue tests look at both ends: the reply the
// caller gets and the request the server recorded. They then replace single server files to
// provoke bad statuses and bodies, and a replaced file stays in force for the rest of its test.
// The store test needs no catalogue; it works through one connection, and its later steps build on
// the rows left by earlier ones.
struct Catalogue : ModsFixture {
  void SetUp() override { catalogue.seed_examples(); }
};

TEST_F(Catalogue, SearchThroughBothDoors) {
  json hits = ok(app.call("search_modrinth_mods", R"({"query":"","mcVersion":"torv-fake-1.0","loader":"fabric"})"));
  ASSERT_EQ(hits.size(), 4u);  // the Fabric API and the three seeded mods
  for (const auto& hit : hits) EXPECT_EQ(hit.size(), 12u);
  // Decoded, the facets are
  // [["project_type:mod"],["versions:torv-fake-1.0"],["categories:fabric"]]. An empty query sends
  // no query parameter, and a call without a limit asks for 24.
  EXPECT_EQ(catalogue.search_queries().back(),
            "index=downloads&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3Atorv-fake-1.0%22%5D%2C%5B%22"
            "categories%3Afabric%22%5D%5D&limit=24");

  // The API shares the app of the commands, so both doors reach the same fake catalogue.
  testing::ApiFixture api{app.shared()};
  // A limit must be a number to its last character: 300x is refused, not read as 300. The next
  // request shows that an upper-case loader and an unknown parameter are accepted.
  auto route = api.authed("GET", "/v1/modrinth/search?q=torv+lib&mc_version=torv-fake-1.0&loader=FABRIC&limit=300x");
  EXPECT_EQ(route.status, 400);
  route = api.authed("GET", "/v1/modrinth/search?q=torv+lib&mc_version=torv-fake-1.0&loader=FABRIC&unknown=1");
  ASSERT_EQ(route.status, 200) << route.body;
  json found = json::parse(route.body);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["project_id"], "TorvLib1");
  EXPECT_EQ(found[0]["icon_url"], nullptr);

  struct Refusal {
    const char* query;
  };
  // A missing q, a repeated q and a limit out of range are refused, although an empty q is valid.
  // 256 is one more than an unsigned byte holds.
  for (const char* q :
       {"mc_version=1&loader=fabric", "q=a&q=b&mc_version=1&loader=fabric", "q=&mc_version=1&loader=fabric&limit=256",
        "q=&mc_version=1&loader=fabric&limit=-1", "q=&mc_version=torv-fake-1.0&loader=fabric&limit=300"}) {
    auto refused = api.authed("GET", std::string("/v1/modrinth/search?") + q);
    EXPECT_EQ(refused.status, 400) << q;
    // These refusals do not use the JSON error envelope that the 404 further down has.
    EXPECT_EQ(refused.body.find("\"error\""), std::string::npos) << q << " " << refused.body;
  }
  EXPECT_TRUE(app.call("search_modrinth_mods", R"({"query":"","mcVersion":"1","loader":"fabric","limit":256})")
                  .starts_with("err:invalid args `limit`"));
  EXPECT_EQ(app.call("search_modrinth_mods", R"({"query":"","mcVersion":"1","loader":"vanilla"})"),
            "err:Instance error: Modrinth mod installs require Fabric, Forge, or NeoForge.");

  // The upstream 404 comes through as the route's own status, with the code not_found.
  catalogue.set_file("/v2/search", "{}", 404);
  auto missing = api.authed("GET", "/v1/modrinth/search?q=&mc_version=1&loader=fabric");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body,
            R"({"error":{"code":"not_found","message":"Download error: Modrinth search: HTTP 404 Not Found"}})");
  // A valid object followed by other text must fail as a whole. The null limit in this call is
  // accepted, since the error is about the reply and not the arguments.
  catalogue.set_file("/v2/search", R"({"hits":[]} trailing)");
  EXPECT_TRUE(app.call("search_modrinth_mods", R"({"query":"","mcVersion":"1","loader":"fabric","limit":null})")
                  .starts_with("err:Download error: Parse Modrinth search: "));
  catalogue.set_file("/v2/search", R"({"hits":[]})");
  auto none = api.authed("GET", "/v1/modrinth/search?q=&mc_version=1&loader=fabric");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]");
}

TEST_F(Catalogue, VersionChoiceQueriesTheProjectIdOfASlug) {
  profile::Profile p;
  p.mc_version = "torv-fake-1.0";
  auto s = services();
  // Clearing the log here lets the count below cover just the requests of one lookup.
  catalogue.server().clear_log();
  // The blanks around the slug are trimmed before it goes into the path. The first reply supplies
  // the id TorvLib1, and the versions are asked for under that id, not under the slug.
  auto v = mods::resolve_modrinth_version(s.api(), p, "fabric", " torv-lib ");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->id, "lib-110");
  auto requests = catalogue.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v2/project/torv-lib");
  EXPECT_EQ(requests[1].path, "/v2/project/TorvLib1/version");
  EXPECT_EQ(requests[1].query,
            "loaders=%5B%22fabric%22%5D&game_versions=%5B%22torv-fake-1.0%22%5D&include_changelog=false");

  // An entry with just these three fields is too short to parse, and it fails the lookup instead
  // of being skipped.
  catalogue.set_file("/v2/project/TorvLib1/version", R"([{"id":"x","project_id":"p","version_number":"1"}])");
  EXPECT_TRUE(mods::resolve_modrinth_version(s.api(), p, "fabric", "TorvLib1")
                  .error()
                  .display()
                  .starts_with("Download error: Parse Modrinth versions: "));
  catalogue.set_file("/v2/project/TorvLib1/version", "busy", 503);
  EXPECT_EQ(mods::resolve_modrinth_version(s.api(), p, "fabric", "TorvLib1").error().display(),
            "Download error: Modrinth versions: HTTP 503 Service Unavailable");
  // The versions file still answers 503 here, so an error about the project shows that the project
  // is read first and ends the lookup.
  catalogue.set_file("/v2/project/TorvLib1", "not json");
  EXPECT_TRUE(mods::resolve_modrinth_version(s.api(), p, "fabric", "TorvLib1")
                  .error()
                  .display()
                  .starts_with("Download error: Parse Modrinth project: "));
}

// Builds a row with file_size and sha512 left unset. The id comes from the profile and project,
// which together identify a row.
mods::ProfileModrinthMod mod_row(const std::string& profile, const std::string& project, const std::string& name) {
  mods::ProfileModrinthMod m;
  m.id = mods::profile_mod_row_id(profile, project);
  m.profile_id = profile;
  m.project_id = project;
  m.version_id = "v1";
  m.name = name;
  m.version_number = "1.0";
  m.file_name = name + ".jar";
  m.file_path = "/mods/" + name + ".jar";
  return m;
}

TEST(InstalledModStore, RowsKeepIdentityOrderAndFollowTheirProfile) {
  auto db = testing::migrated_database();
  auto& c = *db;
  c.with([](state::Connection& conn) {
    // The profiles must exist before any mod row, as the orphan at the end shows. ?1 serves as id,
    // name and game_dir.
    for (const char* id : {"p", "q"})
      EXPECT_TRUE(conn.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES (?1, ?1, '1', ?1)", id));
    return 0;
  });
  c.with([](state::Connection& conn) {
    auto first = mod_row("p", "sod", "sodium");
    first.file_size = 10;
    EXPECT_TRUE(mods::upsert_profile_modrinth_mod(conn, first));
    // Sets both times far back, so the second write can show that it keeps installed_at at 5 and
    // moves updated_at on without waiting for the clock.
    EXPECT_TRUE(conn.execute("UPDATE profile_modrinth_mod SET installed_at = 5, updated_at = 5"));
    auto second = mod_row("p", "sod", "Sodium");
    second.id = "ignored";
    second.version_id = "v2";
    second.enabled = false;
    second.sha512 = "abc";
    // Same profile and project, so this updates the first row. The row keeps its own id despite
    // "ignored", and file_size goes from 10 to unset: the write replaces values and does not merge
    // them.
    EXPECT_TRUE(mods::upsert_profile_modrinth_mod(conn, second));
    auto row = *mods::get_profile_modrinth_mod(conn, "p", "sod");
    EXPECT_EQ(row->id, "modrinth-p-sod");
    EXPECT_EQ(row->installed_at, 5);
    EXPECT_GT(row->updated_at, 5);
    EXPECT_EQ(row->version_id, "v2");
    EXPECT_FALSE(row->enabled);
    EXPECT_FALSE(row->file_size);
    EXPECT_EQ(json::parse(torv::json::write(*row)).size(), 15u);

    for (auto [project, name] :
         std::vector<std::pair<const char*, const char*>>{{"c", "Crate"}, {"a", "apple"}, {"b", "banana"}})
      EXPECT_TRUE(mods::upsert_profile_modrinth_mod(conn, mod_row("p", project, name)));
    std::vector<std::string> names;
    auto listed = mods::list_profile_modrinth_mods(conn, "p");
    for (const auto& m : *listed) names.push_back(m.name);
    // Names sort without regard to case. By bytes, "Crate" and "Sodium" would come before "apple".
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "banana", "Crate", "Sodium"}));
    EXPECT_TRUE(mods::list_profile_modrinth_mods(conn, "nobody")->empty());

    // Changing or deleting a row that does not exist succeeds; delete reports it by an empty
    // result, and otherwise returns the row it removed.
    EXPECT_TRUE(mods::set_profile_modrinth_mod_state(conn, "p", "none", true, "x", "y"));
    EXPECT_FALSE(*mods::delete_profile_modrinth_mod(conn, "p", "none"));
    EXPECT_EQ((*mods::delete_profile_modrinth_mod(conn, "p", "a"))->name, "apple");
    EXPECT_FALSE(*mods::get_profile_modrinth_mod(conn, "p", "a"));

    // A row from before the enabled column reads as enabled.
    EXPECT_TRUE(conn.execute(
        "INSERT INTO profile_modrinth_mod (id, profile_id, project_id, version_id, name, version_number, file_name, "
        "file_path) VALUES ('old', 'q', 'o', 'v', 'Old', '1', 'o.jar', '/o.jar')"));
    EXPECT_TRUE((*mods::get_profile_modrinth_mod(conn, "q", "o"))->enabled);

    // A duplicate's copy: new id and path, same state.
    EXPECT_TRUE(mods::copy_profile_modrinth_mods(conn, "p", "q", "/new/.minecraft"));
    auto copy = *mods::get_profile_modrinth_mod(conn, "q", "sod");
    EXPECT_EQ(copy->id, "modrinth-q-sod");
    EXPECT_EQ(copy->file_name, "Sodium.jar");
    // The path is built anew from the given game folder, "mods" and the file name; the old
    // /mods/Sodium.jar plays no part.
    EXPECT_EQ(copy->file_path, "/new/.minecraft/mods/Sodium.jar");
    EXPECT_FALSE(copy->enabled);

    // Mod rows go with their profile, and a row for an unknown profile is refused by the database.
    EXPECT_TRUE(conn.execute("DELETE FROM profile WHERE id = 'p'"));
    EXPECT_TRUE(mods::list_profile_modrinth_mods(conn, "p")->empty());
    auto orphan = mods::upsert_profile_modrinth_mod(conn, mod_row("gone", "x", "X"));
    EXPECT_TRUE(!orphan && orphan.error().display().starts_with("Database error: "));
    return 0;
  });
}

}  // namespace
}  // namespace torv::modrinth_test
