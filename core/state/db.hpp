#pragma once
// The one SQLite connection of data.db and a thin RAII layer over libsqlite3.
//
// Every table store is written against `Connection`:
//
//   Result<std::optional<std::string>> r = db.with([&](Connection& c) {
//     return c.query_optional<std::string>("SELECT value FROM setting WHERE key = ?1", key);
//   });
//
//   // several columns at once, NULL as std::optional:
//   using Row = std::tuple<std::string, std::int64_t, std::optional<std::string>>;
//   auto rows = c.query_all<Row>("SELECT id, mod_version, loader_version FROM instance");
//
//   // a row mapped by hand:
//   auto list = c.query_map("SELECT ...", [](const Row& r) -> Result<Foo> { ... }, param1, param2);
//
//   // atomic work (nests through savepoints):
//   auto ok = c.transaction([&](Connection& c) -> Result<void> { ...; return {}; });
//
// Parameters are numbered ?1, ?2, ... and bound in the order given. Getters are strict: a NULL
// or a value of another storage class fails with "Invalid column type {type} at index: {i},
// name: {column}" unless the requested type is std::optional<T> (NULL reads as none). A query
// that must yield a row and yields none fails with "Query returned no rows". Every failure is
// CoreError::database(SQLite's message, extended result code).
//
// The connection is opened without SQLite's own mutex: `Database` is the only way to reach it
// once start-up has shared it, and `Database::with` holds its one lock only while the given
// callable runs, so the lock cannot outlive the statements by accident. Never do network,
// process or large file work inside `with`, and never call `with` again from inside it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace torv::state {

inline constexpr const char* kNoRowsMessage = "Query returned no rows";

// A BLOB parameter or column.
using Blob = std::vector<std::uint8_t>;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// SQLite's storage classes as they read in error texts.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType t);

class Statement;

// One result row of a stepped statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(const Statement& st) : st_(&st) {}
  // Column value by index (0-based). T: std::string, std::int64_t (and any other integer type,
  // range-checked), bool, double, Blob, or std::optional of one of them.
  template <class T>
  Result<T> get(int index) const;
  // All columns from `first` on as a tuple of the given types.
  template <class... Ts>
  Result<std::tuple<Ts...>> get_tuple(int first = 0) const;
  bool is_null(int index) const;
  ColumnType type(int index) const;
  int column_count() const;
  std::string column_name(int index) const;
  const Statement& statement() const { return *st_; }

 private:
  const Statement* st_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binding (1-based index). A failed bind is remembered and reported by the next step(), so
  // binds can be chained.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, double v);
  Statement& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, std::span<const std::uint8_t> v);
  Statement& bind(int index, const Blob& v) { return bind(index, std::span<const std::uint8_t>(v)); }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
           !std::is_same_v<I, std::int64_t>) Statement& bind(int index, I v) {
    return bind(index, static_cast<std::int64_t>(v));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    if (v) return bind(index, *v);
    return bind(index, nullptr);
  }
  // Binds ?1..?N in order.
  template <class... P>
  Statement& bind_all(const P&... params) {
    int i = 0;
    (bind(++i, params), ...);
    return *this;
  }

  // Advances: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring any rows.
  Result<void> run();
  // Makes the statement ready to run again (bindings stay).
  void reset();
  void clear_bindings();

  Row row() const { return Row(*this); }
  int column_count() const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Row;
  CoreError last_error(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::optional<CoreError> bind_error_;
};

namespace detail {
template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

// Reads one row as T: a single column type, or a std::tuple of column types.
template <class T>
Result<T> read_row(const Row& r) {
  if constexpr (is_tuple<T>::value) {
    return []<class... Ts>(const Row& row, std::tuple<Ts...>*) { return row.get_tuple<Ts...>(0); }(
               r, static_cast<T*>(nullptr));
  } else {
    return r.get<T>(0);
  }
}
}  // namespace detail

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // An in-memory database (tests, tools); same settings as open_database.
  static Result<Connection> open_in_memory();

  // Runs every statement of the text in order, stopping at the first failure.
  Result<void> execute_batch(std::string_view sql);
  // Compiles one statement (text after the first statement is ignored).
  Result<Statement> prepare(std::string_view sql);

  // Runs one statement with parameters; returns the number of rows it changed.
  template <class... P>
  Result<std::int64_t> execute(std::string_view sql, const P&... params) {
    TORV_TRY(Statement st, prepare(sql));
    st.bind_all(params...);
    TORV_TRY_VOID(st.run());
    return changes();
  }

  // The first row as T (a column type or a tuple of them); "Query returned no rows" if none.
  template <class T, class... P>
  Result<T> query_one(std::string_view sql, const P&... params) {
    TORV_TRY(std::optional<T> r, query_optional<T>(sql, params...));
    if (!r) return fail(CoreError::database(kNoRowsMessage, kQueryReturnedNoRows));
    return std::move(*r);
  }
  // The first row as T, or none when there is no row.
  template <class T, class... P>
  Result<std::optional<T>> query_optional(std::string_view sql, const P&... params) {
    TORV_TRY(Statement st, prepare(sql));
    st.bind_all(params...);
    TORV_TRY(bool has_row, st.step());
    if (!has_row) return std::optional<T>{};
    TORV_TRY(T value, detail::read_row<T>(st.row()));
    return std::optional<T>(std::move(value));
  }
  // Every row as T.
  template <class T, class... P>
  Result<std::vector<T>> query_all(std::string_view sql, const P&... params) {
    return query_map(
        sql, [](const Row& r) { return detail::read_row<T>(r); }, params...);
  }
  // Every row through `fn(const Row&) -> Result<U>`; the first failure fails the whole query.
  template <class F, class... P>
  auto query_map(std::string_view sql, F&& fn, const P&... params)
      -> Result<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
    using U = typename std::invoke_result_t<F&, const Row&>::value_type;
    TORV_TRY(Statement st, prepare(sql));
    st.bind_all(params...);
    std::vector<U> out;
    for (;;) {
      TORV_TRY(bool has_row, st.step());
      if (!has_row) break;
      TORV_TRY(U value, fn(st.row()));
      out.push_back(std::move(value));
    }
    return out;
  }

  // Runs `fn(Connection&)`, which returns Result<T>, atomically: its changes are kept only when
  // it succeeds (and the commit succeeds); on failure they are rolled back and the failure is
  // returned. Inside another transaction it nests as a savepoint.
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    TORV_TRY_VOID(begin_savepoint());
    auto result = fn(*this);
    if (!result) {
      rollback_savepoint();
      return result;
    }
    if (auto c = release_savepoint(); !c) {
      rollback_savepoint();
      return std::unexpected(std::move(c).error());
    }
    return result;
  }

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }

  // The error SQLite reports for this connection after a failed call with result code `rc`.
  CoreError error(int rc) const;

  // Result code carried by the "Query returned no rows" failure (not an SQLite code).
  static constexpr int kQueryReturnedNoRows = -1;

 private:
  Result<void> begin_savepoint();
  Result<void> release_savepoint();
  void rollback_savepoint();

  sqlite3* db_ = nullptr;
  int savepoint_depth_ = 0;
};

// The database handle: the one connection behind one lock, shared by reference counting from
// AppState. Lock order where two locks are needed: the run registry first, then this one.
class Database {
 public:
  explicit Database(Connection conn) : conn_(std::move(conn)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `fn(Connection&)` while holding the lock and returns what it returns. Calling `with`
  // again from inside `fn` is a programming fault that would deadlock; it stops the program
  // with a message instead.
  template <class F>
  decltype(auto) with(F&& fn) {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) reentered();
    std::lock_guard lock(mutex_);
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct ClearOwner {
      std::atomic<std::thread::id>& owner;
      ~ClearOwner() { owner.store(std::thread::id(), std::memory_order_relaxed); }
    } clear{owner_};
    return std::forward<F>(fn)(conn_);
  }

 private:
  [[noreturn]] static void reentered();

  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  Connection conn_;
};

// Opens (creating when missing) the database file: read-write, create, URI and no-mutex flags,
// extended result codes, a 5000 ms busy timeout, then journal_mode WAL and foreign_keys ON.
// The file and its -wal/-shm companions are private to the user (0600).
Result<Connection> open_database(const std::filesystem::path& path);

// ---- Row getters ---------------------------------------------------------------------------

namespace detail {
Result<std::int64_t> column_int64(const Row& r, int index);
Result<double> column_double(const Row& r, int index);
Result<std::string> column_text(const Row& r, int index);
Result<Blob> column_blob(const Row& r, int index);
CoreError column_out_of_range(const Row& r, int index, std::int64_t v);
}  // namespace detail

template <class T>
Result<T> Row::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    if (is_null(index)) return T{};
    TORV_TRY(auto v, get<typename T::value_type>(index));
    return T{std::move(v)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::column_text(*this, index);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return detail::column_blob(*this, index);
  } else if constexpr (std::is_same_v<T, bool>) {
    TORV_TRY(std::int64_t v, detail::column_int64(*this, index));
    return v != 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    TORV_TRY(double v, detail::column_double(*this, index));
    return static_cast<T>(v);
  } else if constexpr (std::is_integral_v<T>) {
    TORV_TRY(std::int64_t v, detail::column_int64(*this, index));
    if constexpr (!std::is_same_v<T, std::int64_t>) {
      if (!std::in_range<T>(v)) return fail(detail::column_out_of_range(*this, index, v));
    }
    return static_cast<T>(v);
  } else {
    static_assert(sizeof(T) == 0, "no column reading for this type");
  }
}

template <class... Ts>
Result<std::tuple<Ts...>> Row::get_tuple(int first) const {
  std::tuple<std::optional<Ts>...> parts;
  std::optional<CoreError> err;
  int i = first;
  std::apply(
      [&](auto&... p) {
        auto one = [&](auto& slot) {
          if (err) return;
          using T = typename std::remove_cvref_t<decltype(slot)>::value_type;
          auto r = get<T>(i++);
          if (!r)
            err = std::move(r).error();
          else
            slot.emplace(std::move(*r));
        };
        (one(p), ...);
      },
      parts);
  if (err) return fail(std::move(*err));
  return std::apply([](auto&... p) { return std::tuple<Ts...>(std::move(*p)...); }, parts);
}

}  // namespace torv::state
