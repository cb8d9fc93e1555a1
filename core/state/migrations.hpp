#pragma once
// The schema of data.db, reached through named migrations applied in list order. A migration is
// applied when its name is missing from `_migrations`, never judged by number or by the schema.

#include <array>
#include <span>

#include "core/error.hpp"
#include "core/state/db.hpp"

namespace torv::state {

struct Migration {
  const char* name;
  const char* sql;  // one or more statements, run as one batch
};

extern const std::array<Migration, 18> MIGRATIONS;

inline constexpr const char* kAppliedMigrationLog = "Applied migration: {}";

// Brings the database up to date with MIGRATIONS (start-up, before the handle is shared).
Result<void> run_migrations(Connection& conn);

// Applies every migration of `list` whose name is not recorded, in list order. Each migration
// runs together with its `_migrations` row in one transaction: a failure leaves the database as
// it was before that migration, records nothing and stops; the next start tries it again.
Result<void> apply_migrations(Connection& conn, std::span<const Migration> list);

}  // namespace torv::state
