// The catalogue client's pure rules: URLs and their encoding, loader names, the strict reading
// of answers, the version choice and the names of mod files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "core/mods/guards.hpp"
#include "core/mods/search.hpp"
#include "core/mods/store.hpp"
#include "core/mods/updates.hpp"
#include "core/mods/versions.hpp"
#include "core/net/form.hpp"

using namespace torv;
using namespace torv::mods;

namespace {

// The expected URLs start with this base, and build_modrinth_search_url appends "/search?" and its
// parameters to it.
constexpr const char* kBase = "https://api.example/v2";
// Decoded, this is [["project_type:mod"],["versions:1.20.1"],["categories:fabric"]], with
// brackets, quotes, colons and commas percent-encoded and the dots left alone. The query cases
// share it although they pass " 1.20.1 " and "Fabric", so it also pins the trimming of the version
// and the lower-casing of the loader.
constexpr const char* kFacets =
    "facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D";

TEST(ModrinthSearchUrl, QueryIndexAndLimit) {
  struct Case {
    const char* query;
    unsigned limit;
    std::string want;
  };
  const std::string base = std::string(kBase) + "/search?";
  // A query that is blank after trimming drops its parameter and switches the index from relevance
  // to downloads; the ideographic space U+3000 counts as blank too. Limits are held to 1 through
  // 100, so 0 becomes 1, and 101 and 255 become 100. In the query a space becomes "+", "~" and "/"
  // are escaped, and "*" stays as it is.
  for (const auto& c : std::vector<Case>{
           {" sodium extra", 24, base + "query=sodium+extra&index=relevance&" + kFacets + "&limit=24"},
           {"", 255, base + "index=downloads&" + kFacets + "&limit=100"},
           {" \t\u3000", 0, base + "index=downloads&" + kFacets + "&limit=1"},
           {"a~b*c/d", 100, base + "query=a%7Eb*c%2Fd&index=relevance&" + kFacets + "&limit=100"},
           {"x", 101, base + "query=x&index=relevance&" + kFacets + "&limit=100"},
       }) {
    // The limit parameter is 8 bits wide, so 255 is the largest value a case can give; 256 would
    // wrap to 0 in the cast and come out as 1.
    auto url = build_modrinth_search_url(kBase, c.query, " 1.20.1 ", "Fabric", static_cast<std::uint8_t>(c.limit));
    ASSERT_TRUE(url) << url.error().display();
    EXPECT_EQ(*url, c.want) << c.query;
  }
}

TEST(ModrinthSearchUrl, LoaderNamesAndFacets) {
  // Case and surrounding white space don't matter, and the no-break space U+00A0 is trimmed like
  // an ordinary one.
  for (const char* ok : {"fabric", "FABRIC", " Forge ", "neoForge", "\u00a0neoforge\n"}) {
    auto name = modrinth_loader(ok);
    ASSERT_TRUE(name) << ok;
    auto facets = build_modrinth_facets("  ", ok);
    ASSERT_TRUE(facets);
    // The facets keep a fixed order: project type, game version, loader. A blank game version
    // leaves "versions:" with nothing after it, so its group stays and the loader remains at index
    // 2.
    EXPECT_EQ((*facets)[1][0], "versions:");
    EXPECT_EQ((*facets)[2][0], "categories:" + *name);
  }
  // After trimming and folding the whole name must match: "fabric-loader" is refused although it
  // begins with a known loader. The refusal ends the URL building, so no search goes out without a
  // loader facet.
  for (const char* bad : {"", "vanilla", "quilt", "fabric-loader"}) {
    auto url = build_modrinth_search_url(kBase, "q", "1.20.1", bad, 24);
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().display(), "Instance error: Modrinth mod installs require Fabric, Forge, or NeoForge.");
  }
  // The display name is looked up by the normalised name. "Fabric" with a capital finds no entry
  // and gets the general word "modded", so callers pass the result of modrinth_loader.
  EXPECT_EQ(modrinth_loader_display("neoforge"), "NeoForge");
  EXPECT_EQ(modrinth_loader_display("Fabric"), "modded");
  // Only the first 32 characters, the prefix up to the colon, are compared; the words after it are
  // the detail of why the base URL was refused.
  EXPECT_EQ(build_modrinth_search_url("not a url", "", "1", "fabric", 1).error().display().substr(0, 32),
            "HTTP error: Modrinth search URL:");
}

TEST(ModrinthUrls, PathIdsCannotLeaveTheirSegment) {
  // White space around the id is trimmed and a slash is dropped, not escaped, so "AbCd/Ef" closes
  // up to "AbCdEf".
  EXPECT_EQ(modrinth_path_id("  AbCd/Ef \t"), "AbCdEf");
  EXPECT_EQ(modrinth_path_id(""), "");
  EXPECT_EQ(modrinth_path_id(".."), "%2E%2E");
  // A bare "?" or "#" would end the path and start a query or a fragment. "%" is escaped as well,
  // so an id can't bring in an escape of its own.
  EXPECT_EQ(modrinth_path_id("a?b#c%d"), "a%3Fb%23c%25d");
  // The id goes through the same cleaning as modrinth_path_id, while loader and game version are
  // each sent as a JSON array of one string, form-encoded.
  auto versions = build_modrinth_versions_url(kBase, " P7/dR8 ", "fabric", " 1.21.1 ");
  ASSERT_TRUE(versions);
  EXPECT_EQ(*versions, std::string(kBase) +
                           "/project/P7dR8/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D"
                           "&include_changelog=false");
  // Since a space is written as "+", a real plus must become %2B, or the two would read back the
  // same.
  EXPECT_EQ(net::form_urlencode("a b+c"), "a+b%2Bc");
}

TEST(ModrinthRecords, ReadingRules) {
  // Unknown members such as "extra" are skipped whatever they hold, and a missing optional member
  // leaves its field empty.
  auto project = json::read_text<ModrinthProject>(R"({"id":"a","slug":"s","title":"T","extra":{"x":[1]}})");
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->icon_url);
  // Required text may be neither null nor absent. Text after the closing brace and a repeated key
  // also refuse the whole record; neither "id" wins over the other.
  EXPECT_FALSE(json::read_text<ModrinthProject>(R"({"id":"a","slug":null,"title":"T"})"));
  EXPECT_FALSE(json::read_text<ModrinthProject>(R"({"id":"a","slug":"s","title":"T"} x)"));
  EXPECT_FALSE(json::read_text<ModrinthProject>(R"({"id":"a","id":"b","slug":"s","title":"T"})"));

  // The members common to the hits below, without braces, so that each answer can add or leave out
  // what it tests.
  const std::string hit = R"("project_id":"p","slug":"s","title":"T","author":"me")";
  auto ok = json::read_text<SearchResponse>(R"({"hits":[{)" + hit +
                                            R"(,"description":"d","versions":["1"],"gallery":[{"url":"u"}]}]})");
  ASSERT_TRUE(ok) << ok.error().text();
  // Writing the hits back shows the defaults: absent counts become 0, absent optional texts null
  // and an absent list []. "versions" and "gallery" were in the answer but have no field, so they
  // are gone.
  EXPECT_EQ(
      json::write(ok->hits),
      R"([{"project_id":"p","slug":"s","title":"T","description":"d","author":"me","icon_url":null,)"
      R"("downloads":0,"follows":0,"latest_version":null,"categories":[],"client_side":null,"server_side":null}])");
  EXPECT_FALSE(json::read_text<SearchResponse>(R"({"hits":[{)" + hit + R"(}]})"));  // no description
  EXPECT_FALSE(json::read_text<SearchResponse>(R"({"hits":[{)" + hit + R"(,"description":"d","downloads":1.5}]})"));
  // A list may be missing but not null: leaving "categories" out gave [] above, while null refuses
  // the answer.
  EXPECT_FALSE(json::read_text<SearchResponse>(R"({"hits":[{)" + hit + R"(,"description":"d","categories":null}]})"));

  // One text is read as two types. The size of -1 fails only the type that reads a size; the
  // narrow type still checks the members it does read, as the "yes" for "primary" shows.
  const std::string file = R"({"url":"u","filename":"f.jar","primary":true,"size":-1})";
  EXPECT_FALSE(json::read_text<ModrinthFile>(file));
  EXPECT_TRUE(json::read_text<ModrinthFileLink>(file));  // the narrow reading skips the size
  EXPECT_FALSE(json::read_text<ModrinthFileLink>(R"({"url":"u","filename":"f.jar","primary":"yes"})"));
  EXPECT_FALSE(json::read_text<ModrinthVersion>(R"({"id":"v","project_id":"p","version_number":"1"})"));
}

// By default a primary file without a type, which counts as a runtime JAR, so a test states only
// what departs from that.
ModrinthFile jar(const std::string& name, bool primary = true, std::optional<std::string> type = std::nullopt) {
  return ModrinthFile{{}, "u", name, primary, 1, std::move(type)};
}

// With the default file and status the version is eligible, so a case names only what makes it
// different. Project id and version number stay empty, which shows in the update row at the end of
// these tests.
ModrinthVersion version(const std::string& id, const std::string& type, const std::string& date,
                        std::vector<ModrinthFile> files = {jar("m.jar")}, const std::string& status = "listed") {
  ModrinthVersion v;
  v.id = id;
  v.version_type = type;
  v.date_published = date;
  v.files = std::move(files);
  v.status = status;
  return v;
}

TEST(ModrinthVersionChoice, PicksAsTheCatalogueIntends) {
  struct Case {
    const char* what;
    std::vector<ModrinthVersion> versions;
    const char* want;  // "" for none
  };
  // Eligibility is settled first, then releases go before everything else, then the date decides.
  // In the sources-only case "src" is the newest release but has no runtime JAR, so "old" wins
  // from 2023, even over a beta from 2026. Dates are compared as text: after the same seconds "."
  // sorts before "Z", so "plain" beats "frac" although it is 123 ms earlier.
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"newest release over a newer beta",
       {version("r1", "release", "2024-01-01T00:00:00Z"), version("b", "beta", "2025-01-01T00:00:00Z"),
        version("r2", "release", "2024-06-01T00:00:00Z")},
       "r2"},
      {"no release: newest of the rest",
       {version("a", "alpha", "2024-01-01T00:00:00Z"), version("b", "Release", "2024-03-01T00:00:00Z")},
       "b"},
      {"a sources-only release is not eligible",
       {version("src", "release", "2025-01-01T00:00:00Z", {jar("m-sources.jar", true, "sources-jar")}),
        version("old", "release", "2023-01-01T00:00:00Z"), version("beta", "beta", "2026-01-01T00:00:00Z")},
       "old"},
      {"equal dates: the later one",
       {version("first", "release", "2024-01-01T00:00:00Z"), version("second", "release", "2024-01-01T00:00:00Z")},
       "second"},
      {"a fraction sorts before Z",
       {version("plain", "release", "2024-01-01T00:00:00Z"), version("frac", "release", "2024-01-01T00:00:00.123Z")},
       "plain"},
      {"unlisted or draft never",
       {version("d", "release", "2024-01-01T00:00:00Z", {jar("m.jar")}, "draft"),
        version("u", "beta", "2024-01-01T00:00:00Z", {jar("m.jar")}, "unlisted")},
       ""},
      {"no status is eligible", {version("n", "release", "2024-01-01T00:00:00Z", {jar("m.jar")}, "")}, "n"},
  };
  for (const auto& c : cases) {
    // A null result means that no version was eligible; it is compared as the empty id, which no
    // case uses for a real version.
    const ModrinthVersion* chosen = select_modrinth_version(c.versions);
    EXPECT_EQ(chosen ? chosen->id : "", c.want) << c.what;
  }
}

TEST(ModrinthVersionChoice, RuntimeJars) {
  struct Case {
    ModrinthFile file;
    bool runtime;
  };
  // The ending is matched without regard to case, the file type exactly: "MOD.JAR" passes, and
  // "Sources-Jar" isn't taken for the excluded "sources-jar". The name needs the dot too, so "jar"
  // alone fails.
  for (const auto& c : std::vector<Case>{{jar("MOD.JAR"), true},
                                         {jar("mod.jar", true, "Sources-Jar"), true},
                                         {jar("mod.jar", true, "javadoc-jar"), false},
                                         {jar("mod.jar", true, "dev-jar"), false},
                                         {jar("mod.jar", true, "signature"), false},
                                         {jar("mod.jar.asc"), false},
                                         {jar("jar"), false}})
    EXPECT_EQ(is_runtime_jar(c.file), c.runtime) << c.file.filename;

  // The primary flag outranks the order of the files, but only among runtime JARs: in the second
  // list the primary file is documentation, so the plain one is taken.
  auto v = version("v", "release", "d", {jar("a.jar", false), jar("b.jar", true)});
  EXPECT_EQ(pick_runtime_jar(v)->filename, "b.jar");
  v.files = {jar("doc.jar", true, "javadoc-jar"), jar("plain.jar", false)};
  EXPECT_EQ(pick_runtime_jar(v)->filename, "plain.jar");

  // The kind must be exactly "required", so "Required" is left out like "optional". Those kept
  // stay in the order of the version's list.
  v.dependencies = {{"a", std::nullopt, std::nullopt, "required"},
                    {"b", std::nullopt, std::nullopt, "Required"},
                    {"c", std::nullopt, std::nullopt, "optional"},
                    {"d", std::nullopt, std::nullopt, "required"}};
  auto deps = required_dependencies(v);
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(*deps[0].project_id, "a");
  EXPECT_EQ(*deps[1].project_id, "d");
}

TEST(ModFileNames, StateNamesAndChecks) {
  struct StateCase {
    const char* name;
    const char* enabled;
    const char* disabled;
  };
  // Only the lower-case ending ".disabled" counts. Enabling takes off one such ending and
  // disabling adds one only if it is absent, so asking twice for the disabled state changes
  // nothing. "a.disabled.disabled" enables to "a.disabled", which still ends in the suffix.
  for (const auto& c : std::vector<StateCase>{{"sodium.jar", "sodium.jar", "sodium.jar.disabled"},
                                              {"sodium.jar.disabled", "sodium.jar", "sodium.jar.disabled"},
                                              {"a.DISABLED", "a.DISABLED", "a.DISABLED.disabled"},
                                              {"a.disabled.disabled", "a.disabled", "a.disabled.disabled"}}) {
    EXPECT_EQ(mod_file_name_for_state(c.name, true), c.enabled) << c.name;
    EXPECT_EQ(mod_file_name_for_state(c.name, false), c.disabled) << c.name;
  }

  // A name must be a single path component: both slashes and a drive prefix are refused without
  // regard to the platform, and control characters such as a newline are too.
  for (const char* bad : {"", ".", "..", "a/b.jar", "a\\b.jar", "C:mod.jar", "..\0.jar", "a\nb.jar"}) {
    std::string name = std::string(bad) == "..\0.jar" ? std::string("..\0.jar", 7) : std::string(bad);
    auto r = validate_modrinth_file_name(name);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Download error: Invalid Modrinth file name");
  }
  EXPECT_EQ(*validate_modrinth_file_name("Mod (1.0) final.jar"), "Mod (1.0) final.jar");

  struct LocalCase {
    const char* name;
    const char* result;  // enabled name, or the refusal
    bool enabled;
  };
  // Unlike mod_file_name_for_state, this check ignores the case of ".disabled", and the rest of
  // the name keeps its spelling. One ending is taken off before the ".jar" test, so
  // "mod.jar.disabled.disabled" leaves "mod.jar.disabled" and fails. The name is checked before
  // its kind: ".." fails both and gets the name message.
  for (const auto& c : std::vector<LocalCase>{{"Sodium.JAR", "Sodium.JAR", true},
                                              {"Sodium.Jar.Disabled", "Sodium.Jar", false},
                                              {".jar", ".jar", true},
                                              {".jar.disabled", ".jar", false},
                                              {"mod.zip", "Local mods must be .jar files.", true},
                                              {"mod.disabled", "Local mods must be .jar files.", true},
                                              {"mod.jar.disabled.disabled", "Local mods must be .jar files.", true},
                                              {"", "Invalid local mod file name.", true},
                                              {"..", "Invalid local mod file name.", true},
                                              {"dir/mod.jar", "Invalid local mod file name.", true},
                                              {"dir\\mod.jar", "Invalid local mod file name.", true},
                                              {"C:mod.jar", "Invalid local mod file name.", true}}) {
    auto r = validate_local_mod_file(c.name);
    // On a refusal only the message is compared; the enabled flag in those rows is filler.
    if (r) {
      EXPECT_EQ(r->enabled_name, c.result) << c.name;
      EXPECT_EQ(r->enabled, c.enabled) << c.name;
    } else {
      EXPECT_EQ(r.error().display(), c.result) << c.name;
    }
  }
}

TEST(ModUpdates, BodyAndCollection) {
  // The hashes go out as given, with order, repeats and the empty one kept, so sorting and
  // filtering are the caller's work. Only the game version is trimmed.
  EXPECT_EQ(modrinth_update_body({"b", "a", "b", ""}, "fabric", " 1.21.1\t"),
            R"({"algorithm":"sha512","game_versions":["1.21.1"],"hashes":["b","a","b",""],"loaders":["fabric"]})");
  auto row = [](const std::string& project, const std::string& version, std::optional<std::string> sha) {
    ProfileModrinthMod m;
    m.project_id = project;
    m.name = project;
    m.version_id = version;
    m.version_number = "1";
    m.sha512 = std::move(sha);
    return m;
  };
  // Keyed by the digest of the installed file, which is how an offer finds its row.
  std::map<std::string, ModrinthVersion> offered;
  offered["h1"] = version("v2", "release", "d");
  offered["h2"] = version("same", "release", "d");
  offered["h3"] = version("older", "release", "d");
  // Row a is offered v2 in place of v1 and is listed; b already has the offered id. Row c is
  // listed because only the ids are compared, not which is newer. Row d has no digest and e's
  // digest has no offer, so both are passed over without an error.
  auto updates = collect_mod_updates({row("a", "v1", "h1"), row("b", "same", "h2"), row("c", "v9", "h3"),
                                      row("d", "v1", std::nullopt), row("e", "v1", "missing")},
                                     offered);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(json::write(updates[0]),
            R"({"project_id":"a","name":"a","installed_version_number":"1","latest_version_id":"v2",)"
            R"("latest_version_number":""})");
  EXPECT_EQ(updates[1].latest_version_id, "older");
}

}  // namespace
