/*
 * Wraps SQLite handles in owning objects and turns its result codes into CoreError.
 * open_database() prepares a private file, opens it and applies the shared settings; the
 * connection then compiles SQL into statements, which are bound, stepped and read column by
 * column. Bind failures wait inside the statement until the next step. Transactions are built from
 * numbered savepoints, so the depth counter has to stay in step with the savepoints SQLite has
 * open. The handles are opened without SQLite's own mutex, so callers must not use one connection
 * from two threads at once.
 */
#include "core/state/db.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/fd.hpp"

namespace torv::state {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;
constexpr mode_t kPrivateFileMode = 0600;

// Message and code come from the connection's most recent call, so this must run before another
// SQLite call on it. Without a handle, the text for rc is all there is.
CoreError error_of(sqlite3* db, int rc) {
  if (db) {
    int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_OK) code = rc;
    return CoreError::database(sqlite3_errmsg(db), code);
  }
  return CoreError::database(sqlite3_errstr(rc), rc);
}

// Applies the pragmas and limits every connection of the program shares.
Result<void> configure(Connection& conn) {
  // The busy timeout comes before the switch to WAL, so that the switch can wait for a lock too.
  // foreign_keys is a per-connection setting and must be set on each open. An in-memory database
  // does not switch to WAL but reports its mode as a row, not an error, so it passes here.
  sqlite3_extended_result_codes(conn.raw(), 1);
  sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs);
  TORV_TRY_VOID(conn.execute_batch("PRAGMA journal_mode = WAL"));
  TORV_TRY_VOID(conn.execute_batch("PRAGMA foreign_keys = ON"));
  return {};
}

// Makes sure the database file exists and is private before SQLite touches it. SQLite creates
// the -wal and -shm files with the mode of the database file, so they are private too; files
// left wider by an earlier run are narrowed.
Result<void> prepare_private_file(const std::filesystem::path& path) {
  if (const os::Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode)};
      fd.valid()) {
    // The umask can only narrow the mode; make it exactly 0600 anyway.
    ::fchmod(fd.get(), kPrivateFileMode);
  } else if (errno != EEXIST) {
    return fail(CoreError::database(sqlite3_errstr(SQLITE_CANTOPEN), SQLITE_CANTOPEN));
  }
  // The empty suffix is the database file itself. lstat() does not follow links, so a symbolic
  // link fails the S_ISREG test and is left alone. A mode of 0644 has bits in 077 and becomes 0644
  // & 0700 = 0600; a file that does not exist is skipped.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string p = path.string() + suffix;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::chmod(p.c_str(), st.st_mode & 0700);
    }
  }
  return {};
}

}  // namespace

std::string_view column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  return "Null";
}

// ---- Statement -------------------------------------------------------------------------------

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The source gives up its handle, so only one object finalizes it. db_ is just a borrowed pointer
// for error texts and can be copied.
Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), bind_error_(std::move(o.bind_error_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    bind_error_ = std::move(o.bind_error_);
  }
  return *this;
}

CoreError Statement::last_error(int rc) const { return error_of(db_, rc); }

// Keeps the first failure of a chain: if ?2 fails and ?3 fails after it, step() reports the error
// of ?2.
#define TORV_BIND(call)                                                  \
  do {                                                                   \
    int rc_ = (call);                                                    \
    if (rc_ != SQLITE_OK && !bind_error_) bind_error_ = last_error(rc_); \
  } while (0)

Statement& Statement::bind(int index, std::nullptr_t) {
  TORV_BIND(sqlite3_bind_null(stmt_, index));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t v) {
  TORV_BIND(sqlite3_bind_int64(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, double v) {
  TORV_BIND(sqlite3_bind_double(stmt_, index, v));
  return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to stay valid during this
// call. The blob overload does the same.
Statement& Statement::bind(int index, std::string_view v) {
  // A null pointer would bind NULL; an empty view without storage is still the empty text.
  TORV_BIND(sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::span<const std::uint8_t> v) {
  // A zero-length blob with a null pointer would bind NULL; bind an empty blob instead.
  static const std::uint8_t empty = 0;
  TORV_BIND(sqlite3_bind_blob64(stmt_, index, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
  return *this;
}
#undef TORV_BIND

// A remembered bind error stops the statement before it runs with a missing parameter. It outlasts
// reset(); clear_bindings() is what drops it.
Result<bool> Statement::step() {
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is taken before the reset, while the connection still describes the failed step. The
  // reset then ends the run, so the statement no longer holds it open.
  CoreError e = last_error(rc);
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

Result<void> Statement::run() {
  for (;;) {
    TORV_TRY(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// ---- Row -------------------------------------------------------------------------------------

int Row::column_count() const { return sqlite3_column_count(st_->stmt_); }

ColumnType Row::type(int index) const {
  switch (sqlite3_column_type(st_->stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

bool Row::is_null(int index) const { return type(index) == ColumnType::Null; }

std::string Row::column_name(int index) const {
  const char* n = sqlite3_column_name(st_->stmt_, index);
  return n ? n : "";
}

namespace detail {

namespace {
// The index is checked first, since type and name can only be asked for a column that exists.
CoreError invalid_column_type(const Row& r, int index) {
  if (index < 0 || index >= r.column_count())
    return CoreError::database(fmt::format("Invalid column index: {}", index), SQLITE_RANGE);
  return CoreError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                         column_type_name(r.type(index)), index, r.column_name(index)),
                             SQLITE_MISMATCH);
}
}  // namespace

// The storage class must match, because SQLite would otherwise convert silently: the text "12" is
// refused here, not read as 12.
Result<std::int64_t> column_int64(const Row& r, int index) {
  if (index < 0 || index >= r.column_count() || r.type(index) != ColumnType::Integer)
    return fail(invalid_column_type(r, index));
  return static_cast<std::int64_t>(sqlite3_column_int64(r.statement().raw(), index));
}

Result<double> column_double(const Row& r, int index) {
  if (index < 0 || index >= r.column_count()) return fail(invalid_column_type(r, index));
  auto t = r.type(index);
  // Integers are accepted as well, so a stored 3 reads as 3.0.
  if (t == ColumnType::Real || t == ColumnType::Integer) return sqlite3_column_double(r.statement().raw(), index);
  return fail(invalid_column_type(r, index));
}

Result<std::string> column_text(const Row& r, int index) {
  if (index < 0 || index >= r.column_count() || r.type(index) != ColumnType::Text)
    return fail(invalid_column_type(r, index));
  // The text is fetched before its length, as SQLite may convert the value on the first call.
  // Using the byte count keeps any zero bytes inside the text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(r.statement().raw(), index));
  int n = sqlite3_column_bytes(r.statement().raw(), index);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

Result<Blob> column_blob(const Row& r, int index) {
  if (index < 0 || index >= r.column_count() || r.type(index) != ColumnType::Blob)
    return fail(invalid_column_type(r, index));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(r.statement().raw(), index));
  int n = sqlite3_column_bytes(r.statement().raw(), index);
  // SQLite returns a null pointer for a zero-length blob, which is a valid empty value here.
  return p ? Blob(p, p + n) : Blob{};
}

// Used when a stored integer does not fit the requested type, such as 300 read as std::uint8_t.
CoreError column_out_of_range(const Row& r, int index, std::int64_t v) {
  return CoreError::database(
      fmt::format("Integral value out of range at index {}, name: {}: {}", index, r.column_name(index), v),
      SQLITE_RANGE);
}

}  // namespace detail

// ---- Connection ------------------------------------------------------------------------------

Connection::~Connection() {
  // The v2 close accepts statements that are still alive and frees the connection once the last of
  // them is finalized.
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    savepoint_depth_ = std::exchange(o.savepoint_depth_, 0);
  }
  return *this;
}

CoreError Connection::error(int rc) const { return error_of(db_, rc); }

Result<Connection> Connection::open_in_memory() {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, kOpenFlags, nullptr);
  // Takes ownership before rc is checked, because a failed open can still hand back a handle that
  // must be closed.
  Connection conn(raw);
  if (rc != SQLITE_OK) return fail(error_of(raw, rc));
  TORV_TRY_VOID(configure(conn));
  return conn;
}

// Each prepare compiles one statement and leaves tail at the next: for "A; B" the second pass
// starts right after "A;". On failure the statements before it stay applied, unless the caller has
// a transaction around the batch.
Result<void> Connection::execute_batch(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return fail(error(rc));
    p = tail ? tail : end;
    if (!raw) continue;  // white space or a comment only
    Statement st(raw, db_);
    TORV_TRY_VOID(st.run());
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return fail(error(rc));
  // Empty or comment-only text compiles without error but gives no handle, so it is refused here
  // before a Statement could wrap null.
  if (!raw) return fail(CoreError::database("not an SQL statement", SQLITE_MISUSE));
  return Statement(raw, db_);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Counts the latest INSERT, UPDATE or DELETE. Other statements leave the number alone, so after a
// CREATE TABLE it is still the earlier count.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// The depth names the savepoint: the outermost is torv_sp_1, one nested in it torv_sp_2. Outside a
// transaction the first one starts it, and releasing it commits. The counter moves only after
// success, so after a failed release rollback_savepoint() still addresses the same savepoint.
Result<void> Connection::begin_savepoint() {
  TORV_TRY_VOID(execute_batch(fmt::format("SAVEPOINT torv_sp_{}", savepoint_depth_ + 1)));
  ++savepoint_depth_;
  return {};
}

Result<void> Connection::release_savepoint() {
  TORV_TRY_VOID(execute_batch(fmt::format("RELEASE torv_sp_{}", savepoint_depth_)));
  --savepoint_depth_;
  return {};
}

void Connection::rollback_savepoint() {
  // ROLLBACK TO undoes the work and keeps the savepoint open; RELEASE then closes it. Should the
  // savepoint already be gone (SQLite rolls back the whole transaction on some errors), both
  // fail harmlessly.
  (void)execute_batch(fmt::format("ROLLBACK TO torv_sp_{}", savepoint_depth_));
  (void)execute_batch(fmt::format("RELEASE torv_sp_{}", savepoint_depth_));
  // Lowered whatever SQLite answered: transaction() calls this once for a savepoint it began and
  // could not release.
  --savepoint_depth_;
}

// The message is flushed by hand because abort() need not flush streams.
void Database::reentered() {
  std::fprintf(stderr, "Database::with called while this thread already holds the database lock\n");
  std::fflush(stderr);
  std::abort();
}

// ---- open_database ---------------------------------------------------------------------------

Result<Connection> open_database(const std::filesystem::path& path) {
  // SQLite takes the path as text; an absolute path also keeps a name that happens to start
  // with "file:" from being read as a URI.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // A zero byte would end the path early in c_str(), and a different file would be opened.
  if (ec || abs.native().find('\0') != std::string::npos)
    return fail(CoreError::database(sqlite3_errstr(SQLITE_CANTOPEN), SQLITE_CANTOPEN));
  TORV_TRY_VOID(prepare_private_file(abs));

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(abs.c_str(), &raw, kOpenFlags, nullptr);
  Connection conn(raw);  // closes the handle on every failure below
  if (rc != SQLITE_OK) return fail(error_of(raw, rc));
  TORV_TRY_VOID(configure(conn));
  return conn;
}

}  // namespace torv::state
