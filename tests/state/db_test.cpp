// The connection layer: opening data.db, typed reading, errors, transactions and the lock.
#include "core/state/db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>

#include "core/state/migrations.hpp"
#include "tests/state/state_test_support.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::state;
using torv::state::testing::must_open_memory;
using torv::testing::TempDir;
using torv::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A path that stat can't read yields 0, so a missing file fails a comparison with 0600 instead of
// passing. The mask keeps the nine permission bits and drops the file type, which st_mode also
// holds.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The umask belongs to the whole process, so a change left behind would reach tests that run
// later. Restoring it in the destructor also covers the early return that a failed ASSERT makes.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

// journal_mode is stored in the database file, but foreign_keys and busy_timeout belong to the
// connection and have to be set at each open. That is why they are read back through the very
// connection under test.
TEST(OpenDatabase, NewFileIsWalWithForeignKeysBusyTimeoutAndExtendedCodes) {
  TempDir tmp;
  auto conn = open_database(tmp / "data.db");
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_TRUE(fs::is_regular_file(tmp / "data.db"));
  EXPECT_EQ(conn->query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(conn->query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(conn->query_one<std::int64_t>("PRAGMA busy_timeout").value(), 5000);

  // Extended result codes: a unique violation reports its own code, not the primary one.
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY); INSERT INTO t VALUES ('a');"));
  auto dup = conn->execute("INSERT INTO t VALUES (?1)", "a");
  ASSERT_FALSE(dup);
  // The extended code packs a subtype above the primary one: SQLITE_CONSTRAINT is 19, and 19 + 6 *
  // 256 gives 1555 for the primary key case. Without extended codes the error would carry plain
  // 19. The message text still says UNIQUE for a primary key.
  EXPECT_EQ(dup.error().code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(dup.error().display(), "Database error: UNIQUE constraint failed: t.k");
}

TEST(OpenDatabase, FileAndCompanionsArePrivateEvenUnderAPermissiveUmask) {
  TempDir tmp;
  // With a umask of 0 the system removes no bits from the mode asked for at creation, so the 0600
  // found below can't be the work of the umask.
  UmaskGuard open_umask(0);
  auto conn = open_database(tmp / "data.db");
  ASSERT_TRUE(conn) << conn.error().display();
  ASSERT_TRUE(run_migrations(*conn));
  // While the connection is open in WAL mode the -wal and -shm files exist.
  ASSERT_TRUE(fs::exists(tmp / "data.db-wal"));
  ASSERT_TRUE(fs::exists(tmp / "data.db-shm"));
  for (const char* name : {"data.db", "data.db-wal", "data.db-shm"}) EXPECT_EQ(mode_of(tmp / name), 0600u) << name;
}

TEST(OpenDatabase, AnExistingWiderFileIsNarrowed) {
  TempDir tmp;
  {
    auto conn = open_database(tmp / "data.db");
    ASSERT_TRUE(conn);
  }
  ::chmod((tmp / "data.db").c_str(), 0644);
  auto conn = open_database(tmp / "data.db");
  ASSERT_TRUE(conn);
  EXPECT_EQ(mode_of(tmp / "data.db"), 0600u);
}

TEST(OpenDatabase, FailuresAreDatabaseErrors) {
  TempDir tmp;
  // SQLite treats an empty file as a new database, so the file needs content that isn't a valid
  // header. Opening a handle doesn't read that header; the error appears once a statement reads
  // the file, and open_database has to report it rather than return a connection that fails later.
  write_file(tmp / "junk.db", std::string(4096, 'x'));
  auto junk = open_database(tmp / "junk.db");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind(), CoreError::Kind::Database);
  EXPECT_EQ(junk.error().display(), "Database error: file is not a database");
  EXPECT_EQ(junk.error().debug(), "Database(\"file is not a database\")");

  // A folder in the place of the file, and a file under a missing folder.
  fs::create_directory(tmp / "dir.db");
  auto dir = open_database(tmp / "dir.db");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), CoreError::Kind::Database);
  auto missing = open_database(tmp / "no/such/folder/data.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Database error: unable to open database file");
}

TEST(Connection, TypedColumnsAndNulls) {
  Connection c = must_open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (s TEXT, i INTEGER, r REAL, b BLOB, n TEXT);"));
  Blob blob{0, 1, 2, 255};
  // 1 << 40 is 1099511627776, too wide for 32 bits, so a narrowing step on the way in or out would
  // show. The empty optional is stored as NULL, and the returned 1 is the number of rows inserted.
  ASSERT_EQ(c.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", "héllo", std::int64_t{1} << 40, 2.5, blob,
                      std::optional<std::string>{})
                .value(),
            1);
  using Row5 = std::tuple<std::string, std::int64_t, double, Blob, std::optional<std::string>>;
  auto row = c.query_one<Row5>("SELECT s, i, r, b, n FROM t");
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(std::get<0>(*row), "héllo");
  EXPECT_EQ(std::get<1>(*row), std::int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(std::get<2>(*row), 2.5);
  EXPECT_EQ(std::get<3>(*row), blob);
  EXPECT_EQ(std::get<4>(*row), std::nullopt);

  // Strict types: NULL is not a text, a text is not an integer, a large integer is no i32.
  auto null_text = c.query_one<std::string>("SELECT n FROM t");
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().display(), "Database error: Invalid column type Null at index: 0, name: n");
  auto text_int = c.query_one<std::int64_t>("SELECT s AS label FROM t");
  ASSERT_FALSE(text_int);
  EXPECT_EQ(text_int.error().message(), "Invalid column type Text at index: 0, name: label");
  // The low 32 bits of 1 << 40 are all zero, so plain truncation would return 0 here; the read has
  // to fail instead.
  EXPECT_FALSE(c.query_one<std::int32_t>("SELECT i FROM t"));
  EXPECT_EQ(c.query_one<std::optional<std::int32_t>>("SELECT 7").value(), 7);
  // An empty text is a text, however it is held.
  EXPECT_EQ(c.query_one<std::string>("SELECT typeof(?1)", std::string_view{}).value(), "text");
  // A std::string has a non-null data pointer even when empty, while the default string_view above
  // has a null one. sqlite3_bind_text turns a null pointer into NULL, for which typeof would
  // answer 'null'.
  EXPECT_EQ(c.query_one<std::string>("SELECT typeof(?1)", std::string()).value(), "text");
  EXPECT_EQ(c.query_one<bool>("SELECT 2").value(), true);
}

TEST(Connection, NoRowsAndRowLists) {
  Connection c = must_open_memory();
  ASSERT_TRUE(
      c.execute_batch("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), ('b', 2), ('c', 3);"));
  auto none = c.query_one<std::string>("SELECT k FROM t WHERE v = ?1", 99);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Database error: Query returned no rows");
  EXPECT_EQ(c.query_optional<std::string>("SELECT k FROM t WHERE v = ?1", 99).value(), std::nullopt);
  EXPECT_EQ(c.query_optional<std::string>("SELECT k FROM t WHERE v = ?1", 2).value(), "b");

  auto all = c.query_all<std::tuple<std::string, int>>("SELECT k, v FROM t WHERE v >= ?1 ORDER BY v DESC", 2);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], std::make_tuple(std::string("c"), 3));
  EXPECT_EQ((*all)[1], std::make_tuple(std::string("b"), 2));

  // A mapper's failure fails the whole list.
  auto mapped = c.query_map("SELECT k, v FROM t ORDER BY v", [](const Row& r) -> Result<std::string> {
    TORV_TRY(auto v, r.get<std::int64_t>(1));
    // Row 'a' has been mapped by the time row 'b' fails here; its value is dropped and the caller
    // gets only the error.
    if (v == 2) return fail(CoreError::database("bad row"));
    return r.get<std::string>(0);
  });
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().message(), "bad row");
}

TEST(Connection, StatementErrorsAreReportedNotThrown) {
  Connection c = must_open_memory();
  auto syntax = c.execute("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().display(), "Database error: near \"SELEC\": syntax error");
  // A parameter past the statement's last one is reported by the step.
  auto st = c.prepare("SELECT ?1");
  ASSERT_TRUE(st);
  // bind returns the statement for chaining and so has no place for an error of its own; the
  // failure of index 2 has to be kept until step returns it.
  st->bind(1, 5).bind(2, 6);
  auto stepped = st->step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().message(), "column index out of range");
  // A batch stops at its first failing statement.
  auto batch = c.execute_batch("CREATE TABLE a (x); INSERT INTO nowhere VALUES (1); CREATE TABLE b (x);");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "no such table: nowhere");
  // execute_batch opens no transaction of its own, so table a, created before the failure, stays.
  // Callers that need all or nothing have to wrap the batch in one.
  EXPECT_TRUE(c.query_optional<std::string>("SELECT name FROM sqlite_master WHERE name = 'a'").value());
  EXPECT_FALSE(c.query_optional<std::string>("SELECT name FROM sqlite_master WHERE name = 'b'").value());
}

TEST(Connection, TransactionsCommitOnSuccessAndRollBackOnFailure) {
  Connection c = must_open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v INTEGER)"));
  auto count = [&] { return c.query_one<std::int64_t>("SELECT count(*) FROM t").value(); };

  auto ok = c.transaction([](Connection& tx) -> Result<int> {
    TORV_TRY_VOID(tx.execute("INSERT INTO t VALUES (1)"));
    return 42;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(c.in_transaction());

  auto failed = c.transaction([](Connection& tx) -> Result<void> {
    TORV_TRY_VOID(tx.execute("INSERT INTO t VALUES (2)"));
    TORV_TRY_VOID(tx.execute("INSERT INTO missing VALUES (3)"));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such table: missing");
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(c.in_transaction());

  // A failing inner transaction undoes only its own work.
  auto outer = c.transaction([&](Connection& tx) -> Result<void> {
    TORV_TRY_VOID(tx.execute("INSERT INTO t VALUES (4)"));
    // SQLite refuses a BEGIN inside an open transaction, so a nested call can't simply start
    // another one; it has to undo row 5 alone and leave row 4 pending.
    auto inner = tx.transaction([](Connection& tx2) -> Result<void> {
      TORV_TRY_VOID(tx2.execute("INSERT INTO t VALUES (5)"));
      return fail(CoreError::database("inner failed"));
    });
    EXPECT_FALSE(inner);
    // Returning success here swallows the inner error; passing it on would roll back row 4 as
    // well.
    return {};
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ(c.query_all<std::int64_t>("SELECT v FROM t ORDER BY v").value(), (std::vector<std::int64_t>{1, 4}));
}

TEST(Database, TheLockSerialisesEveryUser) {
  TempDir tmp;
  auto conn = open_database(tmp / "data.db");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0);"));
  Database db(std::move(*conn));
  constexpr int kThreads = 8, kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Read, then write in a second statement: without the lock increments would be lost.
        auto r = db.with([](Connection& c) -> Result<void> {
          // Both statements sit in one with call, which holds the lock from the read to the write.
          // Two separate calls would let two threads read the same n, say 5, and both store 6.
          TORV_TRY(std::int64_t n, c.query_one<std::int64_t>("SELECT n FROM counter"));
          TORV_TRY_VOID(c.execute("UPDATE counter SET n = ?1", n + 1));
          return {};
        });
        EXPECT_TRUE(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.with([](Connection& c) { return c.query_one<std::int64_t>("SELECT n FROM counter"); }).value(),
            kThreads * kRounds);
}

TEST(DatabaseDeathTest, ReenteringTheLockStopsInsteadOfDeadlocking) {
  // The threadsafe style runs the test binary again for the death test instead of carrying on in a
  // bare fork, which matters once a process has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Database db(must_open_memory());
  // The abort happens in a child process, so the parent never takes this lock and db can still be
  // used below.
  EXPECT_DEATH(db.with([&](Connection&) { return db.with([](Connection&) { return 0; }); }),
               "already holds the database lock");
  // Sequential use on one thread is fine.
  EXPECT_EQ(db.with([](Connection& c) { return c.query_one<std::int64_t>("SELECT 1"); }).value(), 1);
  EXPECT_EQ(db.with([](Connection& c) { return c.query_one<std::int64_t>("SELECT 2"); }).value(), 2);
}
