// The migration runner: what a fresh, a current, a partial and a failing database get, and the
// data repairs, each tested on a database built at the migration before it.
#include "core/state/migrations.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/state/db.hpp"
#include "tests/state/state_test_support.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::state;
using torv::state::testing::CapturedLog;
using torv::state::testing::migrate_first;
using torv::state::testing::migration_index;
using torv::state::testing::must_open_memory;
using torv::testing::TempDir;

namespace {

std::vector<std::string> all_names() {
  std::vector<std::string> out;
  for (const auto& m : MIGRATIONS) out.emplace_back(m.name);
  return out;
}

// rowid follows the order of insertion, so this lists the migrations in the order they were
// applied, which can differ from the order of their names.
std::vector<std::string> recorded(Connection& c) {
  return c.query_all<std::string>("SELECT name FROM _migrations ORDER BY rowid").value();
}

// Other messages may be in the log as well; rfind with position 0 matches only at the start, so it
// works as a prefix test.
std::vector<std::string> applied_lines(const CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages())
    if (m.rfind("Applied migration: ", 0) == 0) out.push_back(m);
  return out;
}

// EXISTS returns one row holding 0 or 1 even when nothing matches, so query_one can't fail for
// lack of a row.
bool has_table(Connection& c, const std::string& name) {
  return c.query_one<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)", name)
      .value();
}

}  // namespace

// The recorded name decides whether a migration has run. Renaming an entry would make it run again
// on a database that holds the old name, so the names are spelled out here instead of being taken
// from MIGRATIONS.
TEST(Migrations, TheListIsTheEighteenNamedMigrationsInOrder) {
  EXPECT_EQ(all_names(),
            (std::vector<std::string>{
                "001_initial", "002_pending_iteration", "003_profiles", "004_profile_modrinth_mods", "005_world_sync",
                "006_parties", "007_party_deployments", "008_party_deployment_profile_kind", "009_profile_party_source",
                "010_party_member_handle_remediate", "011_quillory_dedupe", "012_analytics_outbox", "013_experiences",
                "014_web_experiences", "015_profile_launch_overrides", "016_trusted_web_origins",
                "017_world_synced_files", "018_world_last_upload"}));
}

TEST(Migrations, FreshFileGetsAllEighteenWithSeedsThenReopeningAppliesNothing) {
  TempDir tmp;
  std::vector<std::int64_t> first_applied_at;
  {
    // The scope ends the first capture and closes the first connection, so the second half starts
    // with an empty log and reads the file as a later start would.
    CapturedLog log;
    auto conn = open_database(tmp / "data.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(run_migrations(*conn));
    EXPECT_EQ(recorded(*conn), all_names());
    first_applied_at = conn->query_all<std::int64_t>("SELECT applied_at FROM _migrations ORDER BY rowid").value();
    for (auto t : first_applied_at) EXPECT_GT(t, 1600000000);

    std::vector<std::string> want_lines;
    for (const auto& n : all_names()) want_lines.push_back("Applied migration: " + n);
    EXPECT_EQ(applied_lines(log), want_lines);

    using Setting = std::tuple<std::string, std::string>;
    // These are the values after the whole list, not those of one seed: 015 can change
    // max_concurrent_downloads and adds analytics_enabled. The rows are expected in key order.
    EXPECT_EQ(conn->query_all<Setting>("SELECT key, value FROM setting ORDER BY key").value(),
              (std::vector<Setting>{{"allocated_ram_mb", "4096"},
                                    {"analytics_enabled", "1"},
                                    {"cloud_sync_enabled", "1"},
                                    {"device_label", ""},
                                    {"max_concurrent_downloads", "16"},
                                    {"theme", "system"}}));
  }
  CapturedLog log;
  auto again = open_database(tmp / "data.db");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(again->query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  ASSERT_TRUE(run_migrations(*again));
  EXPECT_TRUE(applied_lines(log).empty());
  EXPECT_EQ(recorded(*again), all_names());
  EXPECT_EQ(again->query_all<std::int64_t>("SELECT applied_at FROM _migrations ORDER BY rowid").value(),
            first_applied_at);
}

TEST(Migrations, AMissingMigrationIsTheOnlyOneApplied) {
  // A database that never got 008: every other migration is recorded.
  Connection c = must_open_memory();
  std::vector<Migration> without_008;
  for (const auto& m : MIGRATIONS)
    if (std::string(m.name) != "008_party_deployment_profile_kind") without_008.push_back(m);
  ASSERT_TRUE(apply_migrations(c, without_008));
  // These rows are written while 008 is absent: the deployment can't name a kind because that
  // column doesn't exist yet, and the member row is there because 010 would delete it.
  ASSERT_TRUE(c.execute_batch(R"sql(
    INSERT INTO party (id, name, leader_user_id, role, joined_at, server_updated_at) VALUES ('pa', 'P', 'u', 'LEADER', 1, 1);
    INSERT INTO party_member (party_id, user_id, handle, role, joined_at) VALUES ('pa', 'u', 'h', 'LEADER', 1);
    INSERT INTO party_deployment_state (party_id, deployment_id, sequence, zip_sha256) VALUES ('pa', 'd', 1, 'z');
  )sql"));

  CapturedLog log;
  ASSERT_TRUE(run_migrations(c));
  EXPECT_EQ(applied_lines(log), std::vector<std::string>{"Applied migration: 008_party_deployment_profile_kind"});
  auto names = recorded(c);
  // 008 stands eighth in the list but is recorded last, since a gap is filled when it is found: 17
  // records plus 1 make 18.
  EXPECT_EQ(names.back(), "008_party_deployment_profile_kind");
  EXPECT_EQ(names.size(), 18u);
  // 010 did not run again (the member cache survived) and the existing deployment reads 'instance'.
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM party_member").value(), 1);
  EXPECT_EQ(c.query_one<std::string>("SELECT kind FROM party_deployment_state").value(), "instance");
}

TEST(Migrations, UnknownRecordedNamesAreIgnored) {
  Connection c = must_open_memory();
  ASSERT_TRUE(run_migrations(c));
  // Such a record can come from a newer program that used the same file. It must neither stop the
  // run nor be taken for one of the known migrations.
  ASSERT_TRUE(c.execute("INSERT INTO _migrations (name) VALUES ('999_from_the_future')"));
  CapturedLog log;
  ASSERT_TRUE(run_migrations(c));
  EXPECT_TRUE(applied_lines(log).empty());
}

TEST(Migrations, AFailingBatchLeavesNothingOfItselfAndIsAppliedNextTime) {
  Connection c = must_open_memory();
  // 005 fails at its third statement, after two statements that would change the database.
  std::vector<Migration> broken(MIGRATIONS.begin(), MIGRATIONS.end());
  // Only the SQL of the copied entry changes; its name stays, so the runner reaches it in its
  // usual place after 004. The first statement's table and the second one's row both have to
  // vanish when the third one fails.
  broken[migration_index("005_world_sync")].sql =
      "CREATE TABLE world (id TEXT PRIMARY KEY);"
      "INSERT INTO setting (key, value) VALUES ('cloud_sync_enabled', '1');"
      "INSERT INTO no_such_table VALUES (1);"
      "CREATE TABLE after_the_failure (x);";
  auto r = apply_migrations(c, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Database(\"no such table: no_such_table\")");
  // Each migration commits with its own record, so the four before the failure stay and the next
  // run starts from there.
  EXPECT_EQ(recorded(c), (std::vector<std::string>{"001_initial", "002_pending_iteration", "003_profiles",
                                                   "004_profile_modrinth_mods"}));
  EXPECT_FALSE(has_table(c, "world"));
  EXPECT_FALSE(has_table(c, "after_the_failure"));
  EXPECT_FALSE(has_table(c, "party"));  // later migrations were not attempted
  EXPECT_EQ(c.query_optional<std::string>("SELECT value FROM setting WHERE key = 'cloud_sync_enabled'").value(),
            std::nullopt);
  EXPECT_FALSE(c.in_transaction());

  // The next start applies the real 005 and everything after it.
  CapturedLog log;
  ASSERT_TRUE(run_migrations(c));
  EXPECT_EQ(applied_lines(log).front(), "Applied migration: 005_world_sync");
  // 18 in the list minus the 4 already recorded.
  EXPECT_EQ(applied_lines(log).size(), 14u);
  EXPECT_EQ(recorded(c), all_names());
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM pragma_table_info('world')").value(), 15);
}

TEST(Migrations, AFailingRecordUndoesTheBatch) {
  Connection c = must_open_memory();
  migrate_first(c, 2);
  // The insert of 003's record is refused: its batch must not stay behind unrecorded.
  ASSERT_TRUE(c.execute_batch(R"sql(
    CREATE TRIGGER refuse_003 BEFORE INSERT ON _migrations WHEN NEW.name = '003_profiles'
    BEGIN SELECT RAISE(ABORT, 'record refused'); END;
  )sql"));
  // RAISE(ABORT) undoes only the refused insert and leaves the transaction open. The profile
  // table, created earlier in the same transaction, goes away only because the runner rolls back
  // the batch together with its record.
  auto r = run_migrations(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "record refused");
  EXPECT_FALSE(has_table(c, "profile"));
  ASSERT_TRUE(c.execute_batch("DROP TRIGGER refuse_003"));
  ASSERT_TRUE(run_migrations(c));
  EXPECT_EQ(recorded(c), all_names());
}

TEST(Migrations, RerunningARecordedAlterFailsWithoutHarm) {
  Connection c = must_open_memory();
  ASSERT_TRUE(run_migrations(c));
  // Without its record 015 counts as not applied, although its columns are in place. ADD COLUMN
  // can't be repeated in SQLite, so the batch fails at memory_mb.
  ASSERT_TRUE(c.execute("DELETE FROM _migrations WHERE name = '015_profile_launch_overrides'"));
  // '8' is the value that 015 would turn into '16', so it reveals whether the repair ran.
  ASSERT_TRUE(c.execute("UPDATE setting SET value = '8' WHERE key = 'max_concurrent_downloads'"));
  auto r = run_migrations(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: duplicate column name: memory_mb");
  // Nothing of the failed batch ran: its setting repair did not happen.
  EXPECT_EQ(c.query_one<std::string>("SELECT value FROM setting WHERE key = 'max_concurrent_downloads'").value(), "8");
}

// ---- data repairs --------------------------------------------------------------------------

TEST(MigrationRepairs, QuilloryDedupeKeepsTheNewestAccount) {
  Connection c = must_open_memory();
  // The index counts from 0, so for 011 it is 10, which is also the number of migrations before
  // it: 001 to 010 run here and 011 is left for run_migrations.
  migrate_first(c, migration_index("011_quillory_dedupe"));
  // a loses on updated_at, 10 against 30. b and c tie at 30, so the choice needs a further rule; c
  // has the later token_expires_at, 9 against 7, and also the greater id.
  ASSERT_TRUE(c.execute_batch(R"sql(
    INSERT INTO quillory_account (id, email, access_token, token_expires_at, updated_at) VALUES
      ('a', 'a@x', 't', 5, 10), ('b', 'b@x', 't', 7, 30), ('c', 'c@x', 't', 9, 30);
  )sql"));
  ASSERT_TRUE(run_migrations(c));
  EXPECT_EQ(c.query_all<std::string>("SELECT id FROM quillory_account").value(), std::vector<std::string>{"c"});

  // An empty table stays empty.
  Connection empty = must_open_memory();
  migrate_first(empty, migration_index("011_quillory_dedupe"));
  ASSERT_TRUE(run_migrations(empty));
  EXPECT_EQ(empty.query_one<std::int64_t>("SELECT count(*) FROM quillory_account").value(), 0);
}

TEST(MigrationRepairs, LaunchOverridesRaiseOnlyAnUntouchedDownloadLimit) {
  struct Case {
    std::string stored;
    std::string after;
  };
  // The stored value is text and is matched as text: '8' becomes '16', while '08' stays although
  // it is the same number. '12' stands for a limit the user chose and '16' for one that already
  // has the new value.
  for (const Case& k : {Case{"8", "16"}, Case{"12", "12"}, Case{"08", "08"}, Case{"16", "16"}}) {
    SCOPED_TRACE(k.stored);
    Connection c = must_open_memory();
    migrate_first(c, migration_index("015_profile_launch_overrides"));
    ASSERT_TRUE(c.execute("UPDATE setting SET value = ?1 WHERE key = 'max_concurrent_downloads'", k.stored));
    // The rows have to exist before 015 so that its new columns are filled in for existing data
    // and not just for later inserts.
    ASSERT_TRUE(c.execute_batch(R"sql(
      INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p', 'P', '1.21', '/p');
      INSERT INTO profile_modrinth_mod (id, profile_id, project_id, version_id, name, version_number, file_name, file_path)
        VALUES ('m', 'p', 'proj', 'v', 'Mod', '1', 'm.jar', '/p/m.jar');
    )sql"));
    ASSERT_TRUE(run_migrations(c));
    EXPECT_EQ(c.query_one<std::string>("SELECT value FROM setting WHERE key = 'max_concurrent_downloads'").value(),
              k.after);
    EXPECT_EQ(c.query_one<std::string>("SELECT value FROM setting WHERE key = 'analytics_enabled'").value(), "1");
    // Existing rows: no overrides, mods enabled.
    using Overrides = std::tuple<std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::string>,
                                 std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                 std::optional<std::string>>;
    // A default Overrides holds seven empty optionals, so each of these columns must be NULL; a 0
    // or an empty text would not compare equal.
    EXPECT_EQ(c.query_one<Overrides>("SELECT memory_mb, java_args, env_vars, window_width, window_height, fullscreen, "
                                     "java_path FROM profile")
                  .value(),
              Overrides{});
    EXPECT_EQ(c.query_one<std::int64_t>("SELECT enabled FROM profile_modrinth_mod").value(), 1);
  }
}

TEST(MigrationRepairs, LaunchOverridesKeepAnAnalyticsChoice) {
  Connection c = must_open_memory();
  migrate_first(c, migration_index("015_profile_launch_overrides"));
  // A plain INSERT works because the key doesn't exist yet at this point. 015 then meets a row
  // with the same key and has to leave it rather than fail or overwrite it.
  ASSERT_TRUE(c.execute("INSERT INTO setting (key, value) VALUES ('analytics_enabled', '0')"));
  ASSERT_TRUE(run_migrations(c));
  EXPECT_EQ(c.query_one<std::string>("SELECT value FROM setting WHERE key = 'analytics_enabled'").value(), "0");
}

TEST(MigrationRepairs, PartyMemberRemediationEmptiesTheMemberCache) {
  Connection c = must_open_memory();
  migrate_first(c, migration_index("010_party_member_handle_remediate"));
  ASSERT_TRUE(c.execute_batch(R"sql(
    INSERT INTO party (id, name, leader_user_id, role, joined_at, server_updated_at) VALUES ('pa', 'P', 'u1', 'LEADER', 1, 1);
    INSERT INTO party_member (party_id, user_id, handle, role, joined_at) VALUES
      ('pa', 'u1', 'one', 'LEADER', 1), ('pa', 'u2', 'two', 'MEMBER', 2);
  )sql"));
  ASSERT_TRUE(run_migrations(c));
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM party_member").value(), 0);
  // The parties themselves stay; the rebuilt table takes rows again and still cascades.
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM party").value(), 1);
  ASSERT_TRUE(
      c.execute("INSERT INTO party_member (party_id, user_id, handle, role, joined_at) VALUES ('pa', 'u3', 'three', "
                "'MEMBER', 3)"));
  // The pair of party_id and user_id is the key, so a different handle and time don't make this a
  // new member; the rebuilt table has kept the constraint.
  EXPECT_FALSE(
      c.execute("INSERT INTO party_member (party_id, user_id, handle, role, joined_at) VALUES ('pa', 'u3', 'again', "
                "'MEMBER', 4)"));
  ASSERT_TRUE(c.execute("DELETE FROM party WHERE id = 'pa'"));
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM party_member").value(), 0);
}
