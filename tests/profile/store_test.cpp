// The profile store on an in-memory database with the full schema.
#include "core/profile/store.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "core/profile/overrides.hpp"
#include "core/state/migrations.hpp"
#include "core/util/utf8.hpp"

using namespace torv;
using namespace torv::profile;

namespace {

// Drives the profile store against a freshly migrated in-memory database. Most fixture tests
// create a row through the store, bend it with raw SQL into a state the test needs, and read it
// back with get_profile or a list function. GoogleTest builds a new Store for each TEST_F, so no
// rows carry over between tests. The plain TESTs cover loader names, trimming and the step from a
// Profile to JVM arguments, environment pairs and heap flags, which needs no database.
struct Store : ::testing::Test {
  // The lambda is called on the spot, so the schema is in place before a test body runs. It uses
  // EXPECT because ASSERT returns void and would not compile in a function that returns a
  // connection.
  state::Connection db = [] {
    auto c = state::Connection::open_in_memory();
    EXPECT_TRUE(c);
    EXPECT_TRUE(state::run_migrations(*c));
    return std::move(*c);
  }();
  std::filesystem::path root = "/data/profiles";

  // Returns the profile as it was when inserted. Later SQL does not reach this copy, so tests use
  // its id and fetch the row again.
  Profile make(const std::string& name) {
    auto p = insert_profile(db, root, name, "1.20.1", LoaderKind::Vanilla, std::nullopt);
    EXPECT_TRUE(p) << p.error().display();
    return *p;
  }
  // A failing batch fails the test, but ASSERT returns only from this helper, so the calling test
  // goes on to its next line.
  void sql(const std::string& s) { ASSERT_TRUE(db.execute_batch(s)); }
};

TEST_F(Store, StoredTextsReadLeniently) {
  auto p = make("P");
  struct Case {
    std::string set;
    LoaderKind loader;
    InstanceStatus status;
    std::optional<bool> fullscreen;
  };
  // Each row sets all three columns, so no case leans on the one before. Loader text must match
  // exactly, so 'Fabric' falls back to Vanilla just as the unknown 'quilt' does; the unknown
  // status 'paused' reads as Stopped, and a fullscreen of 2 counts as true because it is not zero.
  const std::vector<Case> cases = {
      {"loader = 'Fabric', status = 'paused', fullscreen = 2", LoaderKind::Vanilla, InstanceStatus::Stopped, true},
      {"loader = 'quilt', status = 'running', fullscreen = 0", LoaderKind::Vanilla, InstanceStatus::Running, false},
      {"loader = 'neoforge', status = 'error', fullscreen = NULL", LoaderKind::NeoForge, InstanceStatus::Error,
       std::nullopt},
  };
  for (const auto& c : cases) {
    sql("UPDATE profile SET " + c.set + " WHERE id = '" + p.id + "'");
    auto r = get_profile(db, p.id);
    // The outer value says the query worked, the inner one that a row with this id exists.
    ASSERT_TRUE(r && *r) << c.set;
    EXPECT_EQ((*r)->loader, c.loader) << c.set;
    EXPECT_EQ((*r)->status, c.status) << c.set;
    EXPECT_EQ((*r)->fullscreen, c.fullscreen) << c.set;
  }
}

TEST_F(Store, WrongStorageClassesMakeTheRowUnreadable) {
  auto p = make("P");
  // One bad value per column: below zero, one past the largest 32-bit value (2^32), a fraction,
  // text in a number column, and a blob in a text column. Unlike an odd loader name, none of these
  // gets a fallback.
  for (const std::string set : {"memory_mb = -1", "memory_mb = 4294967296", "window_width = 1.5",
                                "play_time_secs = 'x'", "java_args = x'00'"}) {
    // Clears what the previous round left, so exactly one column is wrong at a time. The read that
    // follows proves the row is good again before it is spoiled.
    sql("UPDATE profile SET memory_mb = NULL, window_width = NULL, play_time_secs = 0, java_args = NULL WHERE id = '" +
        p.id + "'");
    ASSERT_TRUE(get_profile(db, p.id));
    sql("UPDATE profile SET " + set + " WHERE id = '" + p.id + "'");
    auto r = get_profile(db, p.id);
    ASSERT_FALSE(r) << set;
    // rfind with start position 0 can match only at the front, which makes this a prefix test.
    EXPECT_EQ(r.error().display().rfind("Database error: ", 0), 0u);
    // One unreadable row fails the whole list; it is not skipped.
    EXPECT_FALSE(list_user_profiles(db)) << set;
  }
  // The loop's last round left a blob in java_args, which has to go before the row can be read.
  // 4294967295 is 2^32 - 1, the largest value that still fits.
  sql("UPDATE profile SET memory_mb = 4294967295, java_args = NULL WHERE id = '" + p.id + "'");
  EXPECT_EQ((*get_profile(db, p.id))->memory_mb, 4294967295u);
}

TEST_F(Store, PartyAndExperienceProfilesAndTheirChecks) {
  // The profile below names this party as its source, and the deletion at the end of the test
  // needs the row to exist.
  sql("INSERT INTO party (id, name, leader_user_id, role, joined_at, server_updated_at) VALUES ('party-1', 'Party', "
      "'u', 'LEADER', 1, 1)");
  // The name and game version are trimmed, and a version that trims to nothing is accepted here.
  // The blank loader version is kept, whereas insert_profile turns a blank one into none.
  auto party =
      create_party_profile(db, root, " Party ", "  ", LoaderKind::Fabric, std::string_view("  "), "party-1", "dep-1");
  ASSERT_TRUE(party) << party.error().display();
  EXPECT_EQ(party->name, "Party");
  EXPECT_EQ(party->mc_version, "");        // not checked for sourced profiles
  EXPECT_EQ(party->loader_version, "  ");  // stored as passed
  EXPECT_EQ(party->source_party_id, "party-1");
  // One profile per party; the first stays as it was.
  auto again = create_party_profile(db, root, "Other", "1.0", LoaderKind::Vanilla, std::nullopt, "party-1", "dep-2");
  ASSERT_FALSE(again);
  // The refusal comes back as a Database error, not as an Instance error like the blank name
  // below.
  EXPECT_EQ(again.error().kind(), CoreError::Kind::Database);
  EXPECT_EQ((*find_profile_by_party(db, "party-1"))->source_party_deployment_id, "dep-1");
  EXPECT_EQ(
      create_experience_profile(db, root, " ", "1", LoaderKind::Vanilla, std::nullopt, "e", "r").error().display(),
      "Instance error: Instance name is required");

  // A profile with a source stays out of the user list, so the list is empty although a row
  // exists.
  EXPECT_TRUE(list_user_profiles(db)->empty());
  // Re-sourcing keeps overrides and bookkeeping.
  sql("UPDATE profile SET memory_mb = 1024, play_time_secs = 7 WHERE id = '" + party->id + "'");
  // Name and game version are trimmed here too. Passing no loader version clears the stored one;
  // it does not mean "leave it alone".
  ASSERT_TRUE(update_party_profile(db, party->id, "dep-9", " New ", " 1.21 ", LoaderKind::Forge, std::nullopt));
  // The first star unwraps the result, the second the optional row.
  auto updated = **get_profile(db, party->id);
  EXPECT_EQ(updated.name, "New");
  EXPECT_EQ(updated.mc_version, "1.21");
  EXPECT_EQ(updated.loader, LoaderKind::Forge);
  EXPECT_FALSE(updated.loader_version);
  EXPECT_EQ(updated.source_party_deployment_id, "dep-9");
  EXPECT_EQ(updated.memory_mb, 1024u);
  EXPECT_EQ(updated.play_time_secs, 7);
  // Deleting the party's row turns its profile into a user profile.
  sql("DELETE FROM party WHERE id = 'party-1'");
  // With the party gone the profile itself survives, and the same list that was empty above now
  // holds it.
  ASSERT_EQ(list_user_profiles(db)->size(), 1u);
}

TEST_F(Store, RunBookkeeping) {
  auto p = make("P");
  // An updated_at of 1 is far from the present time, so any write that stamps the row would show.
  sql("UPDATE profile SET updated_at = 1, java_version = '17' WHERE id = '" + p.id + "'");
  // Zero and negative seconds succeed without touching the row: neither the play time nor
  // updated_at moves.
  ASSERT_TRUE(add_profile_play_time(db, p.id, 0));
  ASSERT_TRUE(add_profile_play_time(db, p.id, -5));
  auto same = **get_profile(db, p.id);
  EXPECT_EQ(same.play_time_secs, 0);
  EXPECT_EQ(same.updated_at, 1);
  // No Java version means keep the stored one, so "17" is still there afterwards; a given version,
  // as in the later call, replaces it.
  ASSERT_TRUE(mark_profile_running(db, p.id, std::nullopt));
  auto running = **get_profile(db, p.id);
  EXPECT_EQ(running.status, InstanceStatus::Running);
  EXPECT_EQ(running.java_version, "17");
  EXPECT_TRUE(running.last_played_at);
  ASSERT_TRUE(mark_profile_running(db, p.id, std::string_view("21.0.2")));
  ASSERT_TRUE(add_profile_play_time(db, p.id, 30));
  ASSERT_TRUE(set_profile_status(db, p.id, InstanceStatus::Stopped));
  ASSERT_TRUE(set_profile_loader_version(db, p.id, "0.16.0"));
  auto after = **get_profile(db, p.id);
  EXPECT_EQ(after.java_version, "21.0.2");
  EXPECT_EQ(after.play_time_secs, 30);
  EXPECT_EQ(after.status, InstanceStatus::Stopped);
  EXPECT_EQ(after.loader_version, "0.16.0");
  // Updates of an unknown id succeed and change nothing; rename and overrides refuse.
  EXPECT_TRUE(mark_profile_running(db, "nope", std::nullopt));
  EXPECT_TRUE(delete_profile_row(db, "nope"));
  EXPECT_EQ(rename_profile_row(db, "nope", "x").error().display(), "Instance error: Instance not found");
  EXPECT_EQ(save_profile_overrides(db, "nope", {}).error().display(), "Instance error: Instance not found");
}

// The name is trimmed of Unicode white space, lower-cased and then matched. Nothing at all, or
// only white space such as U+3000, means Vanilla.
TEST(NormalizeInstanceLoader, Names) {
  EXPECT_EQ(normalize_instance_loader(std::nullopt), LoaderKind::Vanilla);
  EXPECT_EQ(normalize_instance_loader("\u3000"), LoaderKind::Vanilla);
  EXPECT_EQ(normalize_instance_loader(" Fabric\u00a0"), LoaderKind::Fabric);
  EXPECT_EQ(normalize_instance_loader("NEOFORGE"), LoaderKind::NeoForge);
  // An unknown name is an error here, not Vanilla as in stored text, and the message quotes the
  // trimmed, lower-cased form instead of the input.
  EXPECT_EQ(normalize_instance_loader(" Quilt ").error().display(), "Unsupported instance loader: quilt");
  // Only ASCII letters change case.
  EXPECT_EQ(normalize_instance_loader("FÖRGE").error().display(), "Unsupported instance loader: fÖrge");
}

// Every loader of the table answers to its one name the same way on every path: the stored
// text, a create request (any case) and the JSON form, both ways.
TEST(LoaderKindTable, OneNamePerLoaderOnEveryPath) {
  struct Case {
    LoaderKind kind;
    const char* name;
  };
  const Case cases[] = {{LoaderKind::Vanilla, "vanilla"},
                        {LoaderKind::Fabric, "fabric"},
                        {LoaderKind::Forge, "forge"},
                        {LoaderKind::NeoForge, "neoforge"}};
  // A loader added to the name table without a case here fails this check, so the list below
  // cannot fall behind.
  ASSERT_EQ(kLoaderKindNames.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loader_kind_name(c.kind), c.name);
    EXPECT_EQ(read_loader_kind(c.name), c.kind);
    std::string upper = c.name;
    // This arithmetic holds only for lower-case ASCII letters, which the names all are: 'f' is
    // 102, and 102 - 97 + 65 gives 70, 'F'.
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(normalize_instance_loader(upper), c.kind);
    EXPECT_EQ(json::write(c.kind), std::string("\"") + c.name + "\"");
    auto read = json::read_text<LoaderKind>(std::string("\"") + c.name + "\"");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.kind);
  }
  // Stored texts are exact; anything else reads as vanilla, while the JSON form refuses it.
  for (const char* other : {"Fabric", "quilt", "", " forge"}) {
    EXPECT_EQ(read_loader_kind(other), LoaderKind::Vanilla) << other;
    // read_loader_kind hides an unknown name behind Vanilla; loader_kind_from_name is the lookup
    // that tells the two apart.
    EXPECT_FALSE(loader_kind_from_name(other)) << other;
  }
  EXPECT_FALSE(json::read_text<LoaderKind>("\"Fabric\""));
}

TEST(Trimming, UnicodeWhiteSpaceAroundNamesIsRemoved) {
  auto db = state::Connection::open_in_memory();
  ASSERT_TRUE(db && state::run_migrations(*db));
  // Only the ends are trimmed, so the space inside "a b" stays. U+2028 counts as white space,
  // which leaves the loader version blank and therefore unset.
  auto p = insert_profile(*db, "/d/profiles", "\u2003\t a b \u00a0\n", "\u30001.20\u3000", LoaderKind::Vanilla,
                          std::string_view("\u2028"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "a b");
  EXPECT_EQ(p->mc_version, "1.20");
  EXPECT_FALSE(p->loader_version);
  // A zero width space is no white space.
  EXPECT_EQ(insert_profile(*db, "/d/profiles", "\u200b", "1", LoaderKind::Vanilla, std::nullopt)->name, "\u200b");
}

// ---- launch view of the overrides --------------------------------------------------------

TEST(LaunchOverrides, EnvLinesArgsAndWindow) {
  Profile p;
  // Any run of white space, Unicode kinds included, is one separator, so three spaces or U+2028
  // followed by U+00A0 yield no empty arguments.
  p.java_args = "-Da=1   -Db=2\t-Dc=3\u2028\u00a0-D\u00e9=1";
  p.env_vars = "A=1\r\n# comment\n\n=x\nB\n  C = two = 2  \nK=\nA=3";
  p.window_width = 1024;
  auto o = profile_launch_overrides(p);
  EXPECT_EQ(o.jvm_args, (std::vector<std::string>{"-Da=1", "-Db=2", "-Dc=3", "-D\u00e9=1"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Comments, blank lines, "=x" with no key and "B" with no equals sign are dropped. The rest
  // split at the first equals sign and both sides are trimmed, so C gets "two = 2". An empty value
  // is kept, and both A entries stay in their order.
  EXPECT_EQ(o.env, (Pairs{{"A", "1"}, {"C", "two = 2"}, {"K", ""}, {"A", "3"}}));
  EXPECT_EQ(o.window_width, 1024u);
  EXPECT_FALSE(o.window_height);
  EXPECT_FALSE(o.fullscreen);
  p.fullscreen = true;
  EXPECT_TRUE(profile_launch_overrides(p).fullscreen);
  EXPECT_TRUE(profile_launch_overrides(Profile{}).jvm_args.empty());
}

TEST(LaunchOverrides, HeapSize) {
  struct Case {
    std::optional<std::uint32_t> memory;
    std::optional<std::string> setting;
    std::vector<std::string> args;
  };
  // The profile's own memory wins over the setting. A setting that is not a plain 32-bit number,
  // even one with a leading space, falls back to 4096. The start size is half the maximum in whole
  // megabytes: 1025 / 2 gives 512.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"-Xmx4096m", "-Xms2048m"}},
      {std::nullopt, "8192", {"-Xmx8192m", "-Xms4096m"}},
      {std::nullopt, "lots", {"-Xmx4096m", "-Xms2048m"}},
      {std::nullopt, " 8192", {"-Xmx4096m", "-Xms2048m"}},
      {std::nullopt, "-1", {"-Xmx4096m", "-Xms2048m"}},
      {std::nullopt, "4294967296", {"-Xmx4096m", "-Xms2048m"}},
      {1025, "8192", {"-Xmx1025m", "-Xms512m"}},
  };
  for (const auto& c : cases) {
    Profile p;
    p.memory_mb = c.memory;
    EXPECT_EQ(heap_jvm_args(heap_size_mb(p, c.setting)), c.args) << c.setting.value_or("none");
  }
}

}  // namespace
