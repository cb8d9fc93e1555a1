/*
 * Maps `pending_iteration` rows to records and back, with SQL run on a connection the caller
 * supplies. The reads share one column list and one row converter, so their column order has to
 * agree. New rows start as pending; later updates move the status and fill in the error and the
 * times. Status is stored as text, and the enum conversions here must use the same words as the
 * SQL literals.
 */
#include "core/library/iteration_store.hpp"

namespace torv::library {

namespace {

// The order is a contract with pending_iteration_from_row, which reads by position: id is 0,
// status is 5, applied_at is 11. A column inserted in the middle shifts the indices after it.
constexpr const char* kSelect =
    "SELECT id, instance_id, generation_id, prior_version, expected_version, "
    "status, user_note, crash_summary, error_message, "
    "requested_at, completed_at, applied_at "
    "FROM pending_iteration ";

std::string select(std::string_view tail) { return std::string(kSelect) + std::string(tail); }

}  // namespace

std::string_view iteration_status_text(IterationStatus s) {
  switch (s) {
    case IterationStatus::Pending:
      return "pending";
    case IterationStatus::Processing:
      return "processing";
    case IterationStatus::Ready:
      return "ready";
    case IterationStatus::Failed:
      return "failed";
    case IterationStatus::Applied:
      return "applied";
  }
  // Reached only by a value outside the enum, since the switch returns for each named status.
  return "pending";
}

// The inverse of iteration_status_text. An unknown text is not an error, so one odd status does
// not make a whole list fail.
IterationStatus parse_iteration_status(std::string_view text) {
  if (text == "processing") return IterationStatus::Processing;
  if (text == "ready") return IterationStatus::Ready;
  if (text == "failed") return IterationStatus::Failed;
  if (text == "applied") return IterationStatus::Applied;
  return IterationStatus::Pending;
}

Result<PendingIteration> pending_iteration_from_row(const state::Row& row) {
  PendingIteration p;
  TORV_TRY(std::string status, row.get<std::string>(5));
  p.status = parse_iteration_status(status);
  TORV_TRY(p.id, row.get<std::string>(0));
  TORV_TRY(p.instance_id, row.get<std::string>(1));
  TORV_TRY(p.generation_id, row.get<std::string>(2));
  TORV_TRY(p.prior_version, row.get<std::int32_t>(3));
  TORV_TRY(p.expected_version, row.get<std::int32_t>(4));
  TORV_TRY(p.user_note, row.get<std::optional<std::string>>(6));
  TORV_TRY(p.crash_summary, row.get<std::optional<std::string>>(7));
  TORV_TRY(p.error_message, row.get<std::optional<std::string>>(8));
  TORV_TRY(p.requested_at, row.get<std::int64_t>(9));
  TORV_TRY(p.completed_at, row.get<std::optional<std::int64_t>>(10));
  TORV_TRY(p.applied_at, row.get<std::optional<std::int64_t>>(11));
  return p;
}

Result<void> insert_pending_iteration(state::Connection& c, const NewPendingIteration& row) {
  // The status is a literal, so callers cannot insert a row in a later state. requested_at and the
  // other columns left out take the table's defaults.
  TORV_TRY_VOID(
      c.execute("INSERT INTO pending_iteration "
                "(id, instance_id, generation_id, prior_version, expected_version, "
                "status, user_note, crash_summary) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7)",
                row.id, row.instance_id, row.generation_id, row.prior_version, row.expected_version, row.user_note,
                row.crash_summary));
  return {};
}

Result<void> update_iteration_status(state::Connection& c, std::string_view id, IterationStatus status,
                                     const std::optional<std::string>& error, std::int64_t now) {
  // Stays empty for the other statuses and is then bound as NULL, which leaves completed_at
  // unchanged.
  std::optional<std::int64_t> completed;
  if (status == IterationStatus::Ready || status == IterationStatus::Failed) completed = now;
  // COALESCE takes its first non-NULL argument, and the two uses differ in order. For the error
  // the new text wins, and NULL keeps the old one; for completed_at the stored time wins, so a row
  // ready at 1000 and updated again at 2000 keeps 1000.
  TORV_TRY_VOID(
      c.execute("UPDATE pending_iteration "
                "SET status = ?1, "
                "error_message = COALESCE(?2, error_message), "
                "completed_at = COALESCE(completed_at, ?3) "
                "WHERE id = ?4",
                iteration_status_text(status), error, completed, id));
  return {};
}

Result<void> set_iteration_expected_version(state::Connection& c, std::string_view id, std::int32_t version) {
  TORV_TRY_VOID(c.execute("UPDATE pending_iteration SET expected_version = ?1 WHERE id = ?2", version, id));
  return {};
}

// Leaves completed_at alone, so the row keeps both the time the build finished and the time it was
// installed.
Result<void> mark_iteration_applied(state::Connection& c, std::string_view id, std::int64_t now) {
  TORV_TRY_VOID(c.execute("UPDATE pending_iteration SET status = 'applied', applied_at = ?1 WHERE id = ?2", now, id));
  return {};
}

Result<std::optional<PendingIteration>> get_pending_iteration(state::Connection& c, std::string_view id) {
  TORV_TRY(auto rows, c.query_map(select("WHERE id = ?1"), pending_iteration_from_row, id));
  // No match is a success with an empty optional; an error means that the query or the row
  // conversion failed.
  if (rows.empty()) return std::optional<PendingIteration>{};
  return std::optional<PendingIteration>(std::move(rows.front()));
}

Result<std::vector<PendingIteration>> list_pending_iterations(state::Connection& c,
                                                              const std::optional<std::string>& instance_id) {
  // One bound value serves both tests. The IS NULL part is needed because `instance_id = NULL` is
  // never true in SQL, so without it a call with no instance would list nothing.
  return c.query_map(select("WHERE (?1 IS NULL OR instance_id = ?1) ORDER BY requested_at DESC"),
                     pending_iteration_from_row, instance_id);
}

Result<std::vector<PendingIteration>> list_active_iterations(state::Connection& c) {
  // Compares the stored text, so a row with an unknown status is not selected here even though
  // parsing would call it pending.
  return c.query_map(select("WHERE status IN ('pending', 'processing', 'ready') ORDER BY requested_at DESC"),
                     pending_iteration_from_row);
}

Result<std::optional<PendingIteration>> latest_active_iteration_for_generation(state::Connection& c,
                                                                               std::string_view generation_id) {
  // A generation can have several active rows; the sort and LIMIT 1 pick the most recently
  // requested.
  TORV_TRY(auto rows, c.query_map(select("WHERE generation_id = ?1 AND status IN ('pending', 'processing', 'ready') "
                                         "ORDER BY requested_at DESC LIMIT 1"),
                                  pending_iteration_from_row, generation_id));
  if (rows.empty()) return std::optional<PendingIteration>{};
  return std::optional<PendingIteration>(std::move(rows.front()));
}

}  // namespace torv::library
