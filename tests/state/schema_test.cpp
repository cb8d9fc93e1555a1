// The full schema of a freshly migrated data.db, compared with what SQLite reports about it
// (columns, keys, foreign keys, indexes), plus the behaviour of its keys and indexes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "tests/state/state_test_support.hpp"

using namespace torv;
using namespace torv::state;
using torv::state::testing::must_open_memory;

namespace {

// The values are powers of two so they can be combined: NN | PK is 3, NN | PK2 is 5. PK marks the
// first column of the primary key and PK2 the second, which matches the 1 and 2 that SQLite
// reports in its pk column.
enum : int { NN = 1, PK = 2, PK2 = 4 };

// One expected column; without flags it may be NULL. A TEXT PRIMARY KEY doesn't imply NOT NULL in
// SQLite, which is why the single-column text keys carry PK alone.
struct Col {
  std::string name;
  std::string type;
  int flags = 0;
  // Holds the SQL source text of the default, as SQLite reports it, not its value: a text default
  // keeps its single quotes, as in 'created', while a number has none. An empty optional means no
  // default, which SQLite reports as NULL.
  std::optional<std::string> dflt = std::nullopt;
};
struct Fk {
  std::string from, table, to, on_delete;
  auto operator<=>(const Fk&) const = default;
};
// An index made by CREATE INDEX. The order of columns matters, since an index on two columns
// serves lookups by the first one. partial says that the index has a WHERE clause, so rows outside
// it are neither indexed nor held to uniqueness.
struct Idx {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool partial = false;
};
// The members after cols have defaults so a plain table can stop early, but their order is fixed:
// a table with indexes and no foreign keys needs an empty {} in the place of fks, as instance has.
struct Table {
  std::string name;
  std::vector<Col> cols;
  std::vector<Fk> fks = {};
  std::vector<Idx> indexes = {};                       // created indexes
  // Each inner list is one constraint with its columns. For world, instance_id and folder_name
  // form one constraint on the pair, so a folder name may recur in another instance.
  std::vector<std::vector<std::string>> uniques = {};  // UNIQUE constraints (table or column)
};

// SQLite requires parentheses around an expression used as a default but reports it without the
// outer pair, so the text compared is the bare call.
const std::string kNow = "unixepoch()";

// The state after the last migration. Columns stand in table order, and ALTER TABLE ADD COLUMN
// appends, so a column added by a new migration belongs at the end of its list, as kind did in
// party_deployment_state. A new table, index or constraint needs an entry too, because the checks
// also fail on anything extra.
const std::vector<Table>& expected_schema() {
  static const std::vector<Table> tables = {
      {"_migrations", {{"name", "TEXT", PK}, {"applied_at", "INTEGER", NN, kNow}}},
      {"quillory_account",
       {{"id", "TEXT", PK},
        {"email", "TEXT", NN},
        {"display_name", "TEXT"},
        {"access_token", "TEXT", NN},
        {"refresh_token", "TEXT"},
        {"token_expires_at", "INTEGER", NN},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow}}},
      {"minecraft_account",
       {{"id", "TEXT", PK},
        {"username", "TEXT", NN},
        {"access_token", "TEXT", NN},
        {"refresh_token", "TEXT", NN},
        {"token_expires_at", "INTEGER", NN},
        {"xbox_uid", "TEXT"},
        {"skin_url", "TEXT"},
        {"is_active", "INTEGER", NN, "1"},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow}}},
      {"instance",
       {{"id", "TEXT", PK},
        {"name", "TEXT", NN},
        {"generation_id", "TEXT", NN},
        {"mod_version", "INTEGER", NN},
        {"mc_version", "TEXT", NN},
        {"loader", "TEXT", NN},
        {"loader_version", "TEXT"},
        {"mod_name", "TEXT", NN},
        {"mod_id", "TEXT"},
        {"mod_side", "TEXT"},
        {"instance_dir", "TEXT", NN},
        {"status", "TEXT", NN, "'created'"},
        {"last_played_at", "INTEGER"},
        {"play_time_secs", "INTEGER", NN, "0"},
        {"java_version", "TEXT"},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow}},
       {},
       {{"idx_instance_generation", {"generation_id"}}},
       {{"instance_dir"}}},
      {"mod_artifact",
       {{"id", "TEXT", PK},
        {"instance_id", "TEXT", NN},
        {"generation_id", "TEXT", NN},
        {"version", "INTEGER", NN},
        {"artifact_type", "TEXT", NN},
        {"file_name", "TEXT", NN},
        {"file_path", "TEXT", NN},
        {"file_size", "INTEGER"},
        {"sha256", "TEXT"},
        {"downloaded_at", "INTEGER", NN, kNow}},
       {{"instance_id", "instance", "id", "CASCADE"}},
       {},
       {{"instance_id", "generation_id", "version", "artifact_type"}}},
      {"java_installation",
       {{"id", "TEXT", PK},
        {"major_version", "INTEGER", NN},
        {"full_version", "TEXT", NN},
        {"vendor", "TEXT", NN, "'adoptium'"},
        {"arch", "TEXT", NN},
        {"os", "TEXT", NN},
        {"install_path", "TEXT", NN},
        {"java_executable", "TEXT", NN},
        {"installed_at", "INTEGER", NN, kNow}},
       {},
       {},
       {{"install_path"}}},
      {"download_task",
       {{"id", "TEXT", PK},
        {"url", "TEXT", NN},
        {"dest_path", "TEXT", NN},
        {"expected_size", "INTEGER"},
        {"expected_hash", "TEXT"},
        {"hash_algorithm", "TEXT"},
        {"bytes_downloaded", "INTEGER", NN, "0"},
        {"status", "TEXT", NN, "'pending'"},
        {"error_message", "TEXT"},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow}}},
      {"setting", {{"key", "TEXT", PK}, {"value", "TEXT", NN}}},
      {"server_session",
       {{"id", "TEXT", PK},
        {"instance_id", "TEXT", NN},
        {"port", "INTEGER", NN},
        {"pid", "INTEGER"},
        {"status", "TEXT", NN, "'starting'"},
        {"server_jar_path", "TEXT", NN},
        {"log_file", "TEXT"},
        {"started_at", "INTEGER", NN, kNow},
        {"stopped_at", "INTEGER"}},
       {{"instance_id", "instance", "id", "CASCADE"}},
       {},
       {{"instance_id", "port"}}},
      {"pending_iteration",
       {{"id", "TEXT", PK},
        {"instance_id", "TEXT", NN},
        {"generation_id", "TEXT", NN},
        {"prior_version", "INTEGER", NN},
        {"expected_version", "INTEGER", NN},
        {"status", "TEXT", NN, "'pending'"},
        {"user_note", "TEXT"},
        {"crash_summary", "TEXT"},
        {"error_message", "TEXT"},
        {"requested_at", "INTEGER", NN, kNow},
        {"completed_at", "INTEGER"},
        {"applied_at", "INTEGER"}},
       {{"instance_id", "instance", "id", "CASCADE"}},
       {{"idx_pending_iteration_instance", {"instance_id"}}, {"idx_pending_iteration_status", {"status"}}}},
      {"profile",
       {{"id", "TEXT", PK},
        {"name", "TEXT", NN},
        {"mc_version", "TEXT", NN},
        {"loader", "TEXT", NN, "'vanilla'"},
        {"loader_version", "TEXT"},
        {"game_dir", "TEXT", NN},
        {"status", "TEXT", NN, "'stopped'"},
        {"last_played_at", "INTEGER"},
        {"play_time_secs", "INTEGER", NN, "0"},
        {"java_version", "TEXT"},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow},
        {"source_party_id", "TEXT"},
        {"source_party_deployment_id", "TEXT"},
        {"source_experience_id", "TEXT"},
        {"source_experience_revision_id", "TEXT"},
        {"memory_mb", "INTEGER"},
        {"java_args", "TEXT"},
        {"env_vars", "TEXT"},
        {"window_width", "INTEGER"},
        {"window_height", "INTEGER"},
        {"fullscreen", "INTEGER"},
        {"java_path", "TEXT"}},
       {{"source_party_id", "party", "id", "SET NULL"}},
       {{"idx_profile_last_played", {"last_played_at"}},
        {"idx_profile_source_party", {"source_party_id"}, true, true},
        {"idx_profile_source_experience", {"source_experience_id"}, true, true}},
       {{"game_dir"}}},
      {"profile_modrinth_mod",
       {{"id", "TEXT", PK},
        {"profile_id", "TEXT", NN},
        {"project_id", "TEXT", NN},
        {"version_id", "TEXT", NN},
        {"name", "TEXT", NN},
        {"slug", "TEXT"},
        {"version_number", "TEXT", NN},
        {"file_name", "TEXT", NN},
        {"file_path", "TEXT", NN},
        {"file_size", "INTEGER"},
        {"sha512", "TEXT"},
        {"icon_url", "TEXT"},
        {"installed_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow},
        {"enabled", "INTEGER", NN, "1"}},
       {{"profile_id", "profile", "id", "CASCADE"}},
       {{"idx_profile_modrinth_profile", {"profile_id"}}},
       {{"profile_id", "project_id"}}},
      {"world",
       {{"id", "TEXT", PK},
        {"instance_id", "TEXT", NN},
        {"folder_name", "TEXT", NN},
        {"display_name", "TEXT", NN},
        {"local_modified_at", "INTEGER", NN},
        {"local_size_bytes", "INTEGER", NN},
        {"cloud_version", "INTEGER"},
        {"last_pulled_at", "INTEGER"},
        {"last_pushed_at", "INTEGER"},
        {"last_pushed_zip_sha256", "TEXT"},
        {"sync_enabled", "INTEGER", NN, "1"},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow},
        {"synced_files_digest", "TEXT"},
        {"last_upload_zip_sha256", "TEXT"}},
       {{"instance_id", "instance", "id", "CASCADE"}},
       {{"idx_world_instance", {"instance_id"}}},
       {{"instance_id", "folder_name"}}},
      {"world_lease",
       {{"world_id", "TEXT", PK},
        {"held_until", "INTEGER", NN},
        {"held_by_self", "INTEGER", NN, "1"},
        {"other_device_id", "TEXT"},
        {"other_device_label", "TEXT"},
        {"updated_at", "INTEGER", NN, kNow}},
       {{"world_id", "world", "id", "CASCADE"}}},
      {"party",
       {{"id", "TEXT", PK},
        {"name", "TEXT", NN},
        {"leader_user_id", "TEXT", NN},
        {"member_count", "INTEGER", NN, "0"},
        {"role", "TEXT", NN},
        {"joined_at", "INTEGER", NN},
        {"server_updated_at", "INTEGER", NN},
        {"cached_at", "INTEGER", NN, kNow}},
       {},
       {{"idx_party_cached_at", {"cached_at"}}}},
      {"party_member",
       {{"party_id", "TEXT", NN | PK},
        {"user_id", "TEXT", NN | PK2},
        {"handle", "TEXT", NN},
        {"role", "TEXT", NN},
        {"joined_at", "INTEGER", NN}},
       {{"party_id", "party", "id", "CASCADE"}},
       {{"idx_party_member_user", {"user_id"}}}},
      {"party_invite_received",
       {{"id", "TEXT", PK},
        {"party_id", "TEXT", NN},
        {"party_name", "TEXT", NN},
        {"invited_by_user_id", "TEXT", NN},
        {"invited_by_handle", "TEXT"},
        {"received_at", "INTEGER", NN},
        {"expires_at", "INTEGER", NN},
        {"status", "TEXT", NN, "'PENDING'"}},
       {},
       {{"idx_party_invite_status", {"status"}}}},
      {"party_deployment_state",
       {{"party_id", "TEXT", PK},
        {"deployment_id", "TEXT", NN},
        {"sequence", "INTEGER", NN},
        {"instance_id", "TEXT"},
        {"zip_sha256", "TEXT", NN},
        {"status", "TEXT", NN, "'queued'"},
        {"detail", "TEXT"},
        {"updated_at", "INTEGER", NN, kNow},
        {"profile_id", "TEXT"},
        {"kind", "TEXT", NN, "'instance'"}},
       {{"party_id", "party", "id", "CASCADE"},
        {"instance_id", "instance", "id", "SET NULL"},
        {"profile_id", "profile", "id", "SET NULL"}},
       {{"idx_party_deployment_status", {"status"}}}},
      {"analytics_event",
       {{"id", "INTEGER", PK},
        {"name", "TEXT", NN},
        {"props_json", "TEXT", NN, "'{}'"},
        {"client_ts", "INTEGER", NN},
        {"created_at", "INTEGER", NN, kNow}}},
      {"experience_install",
       {{"experience_id", "TEXT", PK},
        {"profile_id", "TEXT", NN},
        {"revision_id", "TEXT", NN},
        {"installed_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow}},
       {{"profile_id", "profile", "id", "CASCADE"}},
       {{"idx_experience_install_profile", {"profile_id"}}}},
      {"web_experience",
       {{"experience_id", "TEXT", PK},
        {"manifest_url", "TEXT", NN},
        {"origin", "TEXT", NN},
        {"name", "TEXT", NN},
        {"summary", "TEXT"},
        {"loader", "TEXT", NN},
        {"mc_version", "TEXT", NN},
        {"mod_count", "INTEGER", NN, "0"},
        {"total_bytes", "INTEGER", NN, "0"},
        {"created_at", "INTEGER", NN, kNow},
        {"updated_at", "INTEGER", NN, kNow}}},
      {"trusted_web_origin", {{"host", "TEXT", PK}, {"added_at", "INTEGER", NN, kNow}}},
  };
  return tables;
}

using ColInfo = std::tuple<std::string, std::string, std::int64_t, std::optional<std::string>, std::int64_t>;

void expect_table(Connection& c, const Table& t) {
  SCOPED_TRACE(t.name);
  auto cols = c.query_all<ColInfo>(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid", t.name);
  ASSERT_TRUE(cols) << cols.error().display();
  ASSERT_EQ(cols->size(), t.cols.size());
  for (std::size_t i = 0; i < t.cols.size(); ++i) {
    const Col& want = t.cols[i];
    const auto& [name, type, notnull, dflt, pk] = (*cols)[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(name, want.name);
    EXPECT_EQ(type, want.type);
    EXPECT_EQ(notnull != 0, (want.flags & NN) != 0);
    EXPECT_EQ(dflt, want.dflt);
    // SQLite gives each key column its position in the key, starting at 1, and 0 to the others.
    // For party_member that makes party_id 1 and user_id 2, so a swapped key order would be
    // caught.
    EXPECT_EQ(pk, (want.flags & PK) ? 1 : (want.flags & PK2) ? 2 : 0);
  }

  auto fks = c.query_all<std::tuple<std::string, std::string, std::string, std::string>>(
      "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", t.name);
  ASSERT_TRUE(fks);
  std::set<Fk> got_fks, want_fks(t.fks.begin(), t.fks.end());
  for (auto& [from, table, to, on_delete] : *fks) got_fks.insert(Fk{from, table, to, on_delete});
  EXPECT_EQ(got_fks, want_fks);

  // origin tells where an index comes from: c for CREATE INDEX, u for a UNIQUE constraint, pk for
  // a primary key.
  auto indexes = c.query_all<std::tuple<std::string, bool, std::string, bool>>(
      "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)", t.name);
  ASSERT_TRUE(indexes);
  std::map<std::string, Idx> created;
  std::set<std::vector<std::string>> uniques;
  for (auto& [name, unique, origin, partial] : *indexes) {
    auto columns = c.query_all<std::string>("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", name);
    ASSERT_TRUE(columns);
    // Indexes of origin pk fall through both branches: the primary key was checked by the column
    // pass. Those of origin u are kept by their columns alone, because SQLite makes up their
    // names.
    if (origin == "c")
      created[name] = Idx{name, *columns, unique, partial};
    else if (origin == "u")
      uniques.insert(*columns);
  }
  ASSERT_EQ(created.size(), t.indexes.size());
  for (const Idx& want : t.indexes) {
    SCOPED_TRACE(want.name);
    // This has to come before created[want.name], which would insert an empty entry for an absent
    // name.
    ASSERT_TRUE(created.count(want.name));
    const Idx& got = created[want.name];
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_EQ(got.unique, want.unique);
    EXPECT_EQ(got.partial, want.partial);
  }
  EXPECT_EQ(uniques, std::set<std::vector<std::string>>(t.uniques.begin(), t.uniques.end()));
}

// ASSERT needs a function returning void, so a failed migration is thrown instead; GoogleTest
// reports the exception as a failure of the test that called this.
Connection migrated() {
  Connection c = must_open_memory();
  auto r = run_migrations(c);
  if (!r) throw std::runtime_error(r.error().display());
  return c;
}

}  // namespace

TEST(Schema, FreshDatabaseHasExactlyTheExpectedTables) {
  Connection c = migrated();
  // The filter leaves out SQLite's internal tables, such as those it adds for statistics or
  // AUTOINCREMENT. _migrations stays in, as its name doesn't start with sqlite.
  auto names = c.query_all<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_TRUE(names);
  std::set<std::string> want;
  for (const auto& t : expected_schema()) want.insert(t.name);
  // Comparing the name sets catches tables that nobody listed; expect_table alone would see only
  // those in the expected list.
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), want);
  for (const auto& t : expected_schema()) expect_table(c, t);
}

TEST(Schema, UpgradedDatabaseEndsWithTheSameSchema) {
  // Built in three starts (to 005, to 012, then the rest), the schema matches a fresh one.
  Connection c = must_open_memory();
  // migrate_first is called twice on the same database, and the second call applies only what the
  // first left: 5, then 7, then the remaining 6 of 18.
  torv::state::testing::migrate_first(c, 5);
  torv::state::testing::migrate_first(c, 12);
  ASSERT_TRUE(run_migrations(c));
  for (const auto& t : expected_schema()) expect_table(c, t);
}

TEST(Schema, KeysAndCascadesAct) {
  Connection c = migrated();
  // Parents come before children because foreign keys are enforced on this connection and checked
  // per statement. The rows are linked on purpose: the deployment points at the instance, the
  // profile and the party, and the lease hangs on the world, so each DELETE below has something to
  // act on.
  ASSERT_TRUE(c.execute_batch(R"sql(
    INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name, instance_dir)
      VALUES ('i1', 'I', 'g1', 1, '1.21', 'fabric', 'M', '/i1');
    INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p1', 'P', '1.21', '/p1');
    INSERT INTO party (id, name, leader_user_id, role, joined_at, server_updated_at) VALUES ('pa', 'Party', 'u', 'LEADER', 1, 1);
    INSERT INTO party_deployment_state (party_id, deployment_id, sequence, instance_id, zip_sha256, profile_id, kind)
      VALUES ('pa', 'd1', 1, 'i1', 'abc', 'p1', 'profile');
    INSERT INTO world (id, instance_id, folder_name, display_name, local_modified_at, local_size_bytes)
      VALUES ('w1', 'i1', 'New World', 'New World', 1, 1);
    INSERT INTO world_lease (world_id, held_until) VALUES ('w1', 100);
    INSERT INTO profile_modrinth_mod (id, profile_id, project_id, version_id, name, version_number, file_name, file_path)
      VALUES ('m1', 'p1', 'proj', 'v', 'Mod', '1.0', 'mod.jar', '/p1/mods/mod.jar');
  )sql"));

  // Defaults of a plain insert.
  EXPECT_EQ(c.query_one<std::string>("SELECT loader FROM profile WHERE id = 'p1'").value(), "vanilla");
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT enabled FROM profile_modrinth_mod WHERE id = 'm1'").value(), 1);
  EXPECT_GT(c.query_one<std::int64_t>("SELECT created_at FROM profile WHERE id = 'p1'").value(), 1600000000);

  // Partial unique indexes: many NULLs, one of each non-NULL value.
  EXPECT_TRUE(c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p2', 'P', '1', '/p2')"));
  // p1 and p2 both have NULL in source_experience_id and lie outside the partial index. p3 is the
  // first to hold 'e', so p4 is the one refused.
  EXPECT_TRUE(
      c.execute("INSERT INTO profile (id, name, mc_version, game_dir, source_experience_id) VALUES ('p3', 'P', '1', "
                "'/p3', 'e')"));
  auto second = c.execute(
      "INSERT INTO profile (id, name, mc_version, game_dir, source_experience_id) VALUES ('p4', 'P', '1', '/p4', 'e')");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "UNIQUE constraint failed: profile.source_experience_id");
  auto same_dir = c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p5', 'P', '1', '/p1')");
  ASSERT_FALSE(same_dir);
  EXPECT_EQ(same_dir.error().message(), "UNIQUE constraint failed: profile.game_dir");
  // SQLite ignores foreign keys unless the connection turns them on, so this refusal also proves
  // that the cascades tested below can act.
  auto orphan = c.execute("INSERT INTO world_lease (world_id, held_until) VALUES ('nope', 1)");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");

  // Deleting a profile clears the deployment's profile and keeps its kind; its mods go with it.
  ASSERT_TRUE(c.execute("DELETE FROM profile WHERE id = 'p1'"));
  using Dep = std::tuple<std::optional<std::string>, std::string>;
  // profile_id is ON DELETE SET NULL, so the row stays. kind is an ordinary column that no foreign
  // key touches, which leaves 'profile' as the sign of what had been deployed even after the
  // reference is gone.
  EXPECT_EQ(c.query_one<Dep>("SELECT profile_id, kind FROM party_deployment_state").value(),
            Dep(std::nullopt, "profile"));
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM profile_modrinth_mod").value(), 0);
  // Deleting an instance takes its worlds and their leases, and clears the deployment's instance.
  ASSERT_TRUE(c.execute("DELETE FROM instance WHERE id = 'i1'"));
  // The effect is two steps deep: the instance cascades to world w1, and that delete cascades to
  // its lease. The lease has no direct link to the instance, so a break in either step would leave
  // a row.
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM world_lease").value(), 0);
  // Read as an optional because a plain text read fails on NULL. query_one also fails when there
  // is no row, so this shows that the deployment outlived the instance.
  EXPECT_EQ(c.query_one<std::optional<std::string>>("SELECT instance_id FROM party_deployment_state").value(),
            std::nullopt);
  // Deleting the party takes its deployment state.
  ASSERT_TRUE(c.execute("DELETE FROM party WHERE id = 'pa'"));
  // The two deletes before only cleared references in this row; the party is the parent whose
  // removal deletes it.
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM party_deployment_state").value(), 0);
}
