#pragma once
// A fully migrated database for tests of the table stores: in memory (fast, private to the
// test) or as data.db in a folder (WAL, as in the product).

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/state/db.hpp"
#include "core/state/migrations.hpp"

namespace torv::testing {

inline std::shared_ptr<state::Database> migrated_database() {
  auto conn = state::Connection::open_in_memory();
  if (!conn) throw std::runtime_error(conn.error().display());
  if (auto r = state::run_migrations(*conn); !r) throw std::runtime_error(r.error().display());
  return std::make_shared<state::Database>(std::move(*conn));
}

inline std::shared_ptr<state::Database> migrated_database_file(const std::filesystem::path& data_dir) {
  auto conn = state::open_database(data_dir / "data.db");
  if (!conn) throw std::runtime_error(conn.error().display());
  if (auto r = state::run_migrations(*conn); !r) throw std::runtime_error(r.error().display());
  return std::make_shared<state::Database>(std::move(*conn));
}

}  // namespace torv::testing
