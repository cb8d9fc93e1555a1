// The settings store, the download limit's parsing, and the operations behind the settings
// commands.
#include "core/state/settings.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "tests/state/state_test_support.hpp"
#include "tests/support/test_db.hpp"

using namespace torv;
using namespace torv::state;
using torv::state::testing::must_open_memory;

namespace {

// Gives each caller its own in-memory database with the migrations applied. Failure is thrown
// because gtest's ASSERT macros work only in functions returning void; the exception still fails
// the test, with the database's message.
Connection migrated() {
  Connection c = must_open_memory();
  auto r = run_migrations(c);
  if (!r) throw std::runtime_error(r.error().display());
  return c;
}

}  // namespace

TEST(Settings, ReadWriteAbsentEmptyAndCase) {
  Connection c = migrated();
  // Nothing has been written yet, so this value comes from the migrations. The keys below have no
  // row: the read succeeds and holds nullopt, which is different from a failed read.
  EXPECT_EQ(read_setting(c, "theme").value(), "system");
  EXPECT_EQ(read_setting(c, "never_written").value(), std::nullopt);
  EXPECT_EQ(read_setting(c, "device_id").value(), std::nullopt);
  EXPECT_EQ(read_setting(c, "update_channel").value(), std::nullopt);

  // The second write must replace the first. The row count shows that no duplicate is left behind,
  // which reading one value back could not prove.
  ASSERT_TRUE(write_setting(c, "theme", "dark"));
  ASSERT_TRUE(write_setting(c, "theme", "light"));
  EXPECT_EQ(read_setting(c, "theme").value(), "light");
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM setting WHERE key = 'theme'").value(), 1);

  // A stored empty string is a value of its own and must not be folded into "absent".
  ASSERT_TRUE(write_setting(c, "empty", ""));
  EXPECT_EQ(read_setting(c, "empty").value(), std::optional<std::string>(""));

  // Keys compare byte for byte.
  ASSERT_TRUE(write_setting(c, "Theme", "upper"));
  EXPECT_EQ(read_setting(c, "theme").value(), "light");
  EXPECT_EQ(read_setting(c, "Theme").value(), "upper");

  // Any text, with quotes, NUL-free Unicode and SQL in it, comes back unchanged.
  const std::string odd = "it's \"quoted\"; DROP TABLE setting; -- ünïcødé";
  // The same text serves as key and value, so both have to reach SQLite as data. Spliced into the
  // statement, its single quote would end the literal.
  ASSERT_TRUE(write_setting(c, odd, odd));
  EXPECT_EQ(read_setting(c, odd).value(), odd);
}

TEST(Settings, FailuresAreDatabaseErrors) {
  Connection c = must_open_memory();  // no migrations: no setting table
  // A missing table has to surface as an error; nullopt here would pass for a key that was never
  // set.
  auto r = read_setting(c, "theme");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: no such table: setting");
  auto w = write_setting(c, "theme", "dark");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), CoreError::Kind::Database);
}

TEST(Settings, MaxConcurrentDownloadsParsingAndClamping) {
  struct Case {
    std::optional<std::string> stored;
    std::size_t want;
  };
  // The whole text must be a decimal number, with at most one leading plus and any leading zeros;
  // the result is then clamped to 1..64. Anything else gives 16, so "0" becomes 1 but "-1" becomes
  // 16. The long values sit on the 64-bit edge: 18446744073709551615 still fits and clamps to 64,
  // while one more overflows and gives 16.
  const Case cases[] = {
      {"0", 1},
      {"1", 1},
      {"2", 2},
      {"16", 16},
      {"63", 63},
      {"64", 64},
      {"65", 64},
      {"1000", 64},
      {"+8", 8},
      {"008", 8},
      {"-1", 16},
      {"8.0", 16},
      {"abc", 16},
      {"", 16},
      {" 8", 16},
      {"8 ", 16},
      {"+", 16},
      {"++8", 16},
      {"0x10", 16},
      {"8a", 16},
      {"18446744073709551615", 64},
      {"18446744073709551616", 16},
      {"99999999999999999999999", 16},
      {std::nullopt, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored.value_or("<absent>"));
    // A new database per case keeps one case's row from reaching the next.
    Connection c = migrated();
    if (k.stored) {
      ASSERT_TRUE(write_setting(c, "max_concurrent_downloads", *k.stored));
    } else {
      // The migrations already store a row for this key, so the absent case has to delete it.
      ASSERT_TRUE(c.execute("DELETE FROM setting WHERE key = 'max_concurrent_downloads'"));
    }
    EXPECT_EQ(read_max_concurrent_downloads(c), k.want);
  }
}

TEST(Settings, MaxConcurrentDownloadsDefaultsOnAFreshDatabaseAndOnFailure) {
  Connection fresh = migrated();
  EXPECT_EQ(read_max_concurrent_downloads(fresh), 16u);
  // Without a setting table the query itself fails. The function returns a plain number, so
  // callers see 16 and no error.
  Connection broken = must_open_memory();
  EXPECT_EQ(read_max_concurrent_downloads(broken), 16u);
  // A value that cannot be read as text (a blob survives the column's text affinity) is as
  // unusable as a missing one.
  ASSERT_TRUE(fresh.execute("UPDATE setting SET value = X'34' WHERE key = 'max_concurrent_downloads'"));
  // Confirms that the update hit a row and that the value stayed a blob. The byte 0x34 is the
  // character "4", so a read that accepted blobs would give 4 rather than 16.
  EXPECT_EQ(
      fresh.query_one<std::string>("SELECT typeof(value) FROM setting WHERE key = 'max_concurrent_downloads'").value(),
      "blob");
  EXPECT_EQ(read_max_concurrent_downloads(fresh), 16u);
}

TEST(SettingsCommands, GetAndSetThroughTheHandle) {
  auto handle = torv::testing::migrated_database();
  Database& db = *handle;
  // Absent and empty must stay distinct in JSON too: null before the write, an empty string after
  // it.
  EXPECT_EQ(json::write(get_setting(db, "never_written").value()), "null");
  ASSERT_TRUE(set_setting(db, "never_written", ""));
  EXPECT_EQ(json::write(get_setting(db, "never_written").value()), "\"\"");
  ASSERT_TRUE(set_setting(db, "custom key", "v"));
  EXPECT_EQ(get_setting(db, "custom key").value(), "v");
  // The store's functions see what the commands wrote, under the same lock.
  EXPECT_EQ(db.with([](Connection& c) { return read_setting(c, "custom key"); }).value(), "v");

  // This handle wraps a connection without migrations, so both commands must pass the store's
  // error text through unchanged.
  Database unusable(must_open_memory());
  auto r = get_setting(unusable, "theme");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: no such table: setting");
  auto w = set_setting(unusable, "theme", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "Database error: no such table: setting");
}

TEST(SettingsCommands, AppConfigWritesItsFieldsInOrder) {
  auto cfg = get_app_config("http://127.0.0.1:9/api", true, "0.1.62", "/srv/torv-data");
  ASSERT_TRUE(cfg);
  // Comparing the written text, not parsed values, is what pins the field order and the compact
  // spacing.
  EXPECT_EQ(json::write(*cfg), R"({"buildloft_url":"http://127.0.0.1:9/api","dev_mode":true,"version":"0.1.62",)"
                               R"("data_dir":"/srv/torv-data"})");
  EXPECT_EQ(
      json::write(get_app_config("https://api.quillory.dev", false, "0.1.62", "/home/a/.local/share/Torv").value()),
      R"({"buildloft_url":"https://api.quillory.dev","dev_mode":false,"version":"0.1.62",)"
      R"("data_dir":"/home/a/.local/share/Torv"})");
}
