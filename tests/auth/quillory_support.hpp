/*
 * Gives a test a store of its own, so it can write, read and damage the stored account in a few
 * short calls. Saving and loading run through the auth functions on a connection lent by the
 * database and share one secret store; raw SQL and the row count go around them and see the table
 * itself. The helpers that do not return a Result throw on a database error, which fails the
 * running test.
 */
#pragma once
// Helpers of the platform account tests: a migrated store with a known sealing key, accounts,
// raw row access and a captured log.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/auth/quillory.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "tests/state/state_test_support.hpp"
#include "tests/support/test_db.hpp"

namespace torv::quillory_testing {

using state::testing::CapturedLog;

inline auth::QuilloryAccount make_account(std::string id, std::int64_t expires_at,
                                          std::optional<std::string> refresh = std::nullopt,
                                          std::optional<std::string> display_name = std::nullopt,
                                          std::string access = "") {
  auth::QuilloryAccount a;
  a.id = id;
  a.email = id + "@example.test";
  a.display_name = std::move(display_name);
  a.access_token = access.empty() ? "access-of-" + id : std::move(access);
  a.refresh_token = std::move(refresh);
  a.token_expires_at = expires_at;
  return a;
}

inline std::int64_t unix_now() { return runtime::system_clock().unix_seconds(); }

// Lines of the captured log that contain `needle`.
inline std::vector<std::string> lines_with(const CapturedLog& log, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& m : log.messages())
    if (m.find(needle) != std::string::npos) out.push_back(m);
  return out;
}

// A migrated database and a sealing key, with shortcuts for the store's operations.
struct StoreFixture {
  std::shared_ptr<state::Database> db = torv::testing::migrated_database();
  // A fixed 32-byte key. Saving and loading must go through the same store, since a value sealed
  // under one key cannot be opened with another.
  std::shared_ptr<secrets::SecretStore> secrets = secrets::SecretStore::with_key(std::string(32, 'k'));

  Result<void> save(const auth::QuilloryAccount& a) {
    return db->with([&](state::Connection& c) { return auth::save_quillory_account(c, *secrets, a); });
  }
  Result<std::optional<auth::QuilloryAccount>> load() {
    return db->with([&](state::Connection& c) { return auth::load_quillory_account(c, *secrets); });
  }
  std::optional<auth::QuilloryAccount> must_load() {
    auto r = load();
    if (!r) throw std::runtime_error(r.error().display());
    // Empty means that no account is stored; a failed read has already thrown, so the two cannot
    // be mixed up.
    return *r;
  }
  void exec(const std::string& sql) {
    auto r = db->with([&](state::Connection& c) { return c.execute_batch(sql); });
    if (!r) throw std::runtime_error(r.error().display());
  }
  std::int64_t count_rows() {
    auto r = db->with(
        [](state::Connection& c) { return c.query_one<std::int64_t>("SELECT count(*) FROM quillory_account"); });
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  }
};

}  // namespace torv::quillory_testing
