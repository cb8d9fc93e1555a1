#pragma once
// The `pending_iteration` rows: one per build of a generated mod that the launcher asked the
// platform for, tied to the instance that is to receive the new JAR. Plain statements on a
// connection whose lock the caller holds; no logic beyond turning rows into records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/state/db.hpp"

namespace torv::library {

enum class IterationStatus { Pending, Processing, Ready, Failed, Applied };
TORV_JSON_ENUM(IterationStatus, {IterationStatus::Pending, "pending"}, {IterationStatus::Processing, "processing"},
               {IterationStatus::Ready, "ready"}, {IterationStatus::Failed, "failed"},
               {IterationStatus::Applied, "applied"})

std::string_view iteration_status_text(IterationStatus s);
// Exact texts of the four later statuses; every other text (any other case too) is pending.
IterationStatus parse_iteration_status(std::string_view text);

struct PendingIteration {
  std::string id;
  std::string instance_id;
  std::string generation_id;
  std::int32_t prior_version = 0;
  std::int32_t expected_version = 0;
  IterationStatus status = IterationStatus::Pending;
  std::optional<std::string> user_note;
  std::optional<std::string> crash_summary;  // compact JSON text, passed on as a string
  std::optional<std::string> error_message;
  std::int64_t requested_at = 0;
  std::optional<std::int64_t> completed_at;
  std::optional<std::int64_t> applied_at;
};
TORV_JSON_RECORD(PendingIteration, id, instance_id, generation_id, prior_version, expected_version, status, user_note,
                 crash_summary, error_message, requested_at, completed_at, applied_at)

struct NewPendingIteration {
  std::string_view id;
  std::string_view instance_id;
  std::string_view generation_id;
  std::int32_t prior_version = 0;
  std::int32_t expected_version = 0;
  std::optional<std::string_view> user_note;
  std::optional<std::string_view> crash_summary;
};

// One row of the twelve selected columns; a NULL in a required column or a version outside
// 32 bits fails with the database layer's conversion error.
Result<PendingIteration> pending_iteration_from_row(const state::Row& row);

// Fails on a duplicate id or an unknown instance; the row starts pending.
Result<void> insert_pending_iteration(state::Connection& c, const NewPendingIteration& row);
// The error text replaces the stored one only when given; completed_at is set once, the first
// time the row becomes ready or failed. `now` is Unix seconds.
Result<void> update_iteration_status(state::Connection& c, std::string_view id, IterationStatus status,
                                     const std::optional<std::string>& error, std::int64_t now);
Result<void> set_iteration_expected_version(state::Connection& c, std::string_view id, std::int32_t version);
Result<void> mark_iteration_applied(state::Connection& c, std::string_view id, std::int64_t now);

Result<std::optional<PendingIteration>> get_pending_iteration(state::Connection& c, std::string_view id);
// Newest first; every instance when none is given. A bad row fails the whole list.
Result<std::vector<PendingIteration>> list_pending_iterations(state::Connection& c,
                                                              const std::optional<std::string>& instance_id);
// Pending, processing and ready rows, newest first.
Result<std::vector<PendingIteration>> list_active_iterations(state::Connection& c);
Result<std::optional<PendingIteration>> latest_active_iteration_for_generation(state::Connection& c,
                                                                               std::string_view generation_id);

}  // namespace torv::library
