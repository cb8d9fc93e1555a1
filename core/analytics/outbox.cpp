/*
 * Stores analytics events as table rows until an upload has succeeded. New rows go in through
 * enqueue, and bound_outbox then trims the oldest. Sending takes two steps: take_batch reads rows
 * without removing them, and delete_batch removes them by the ids it returned, so a batch whose
 * upload fails is still there for the next attempt.
 */
#include "core/analytics/outbox.hpp"

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/state/db.hpp"

namespace torv::analytics {

namespace {
constexpr const char* kEnqueue = "INSERT INTO analytics_event (name, props_json, client_ts) VALUES (?1, ?2, ?3)";
// Newest means highest id, not latest client_ts. With ?1 = 0 the inner SELECT is empty and NOT IN
// holds for every row, so the table is emptied.
constexpr const char* kBoundOutbox =
    "DELETE FROM analytics_event WHERE id NOT IN (\n"
    "            SELECT id FROM analytics_event ORDER BY id DESC LIMIT ?1\n"
    "         )";
constexpr const char* kTakeBatch =
    "SELECT id, name, props_json, client_ts FROM analytics_event ORDER BY id ASC LIMIT ?1";
}  // namespace

Result<void> enqueue(state::Connection& c, const runtime::AnalyticsEvent& e) {
  TORV_TRY_VOID(c.execute(kEnqueue, e.name, e.props_json, e.client_ts));
  return {};
}

Result<void> bound_outbox(state::Connection& c, std::int64_t keep) {
  TORV_TRY_VOID(c.execute(kBoundOutbox, keep));
  return {};
}

Result<std::vector<StoredAnalyticsEvent>> take_batch(state::Connection& c, std::int64_t limit) {
  return c.query_map(
      kTakeBatch,
      [](const state::Row& r) -> Result<StoredAnalyticsEvent> {
        StoredAnalyticsEvent e;
        TORV_TRY(e.id, r.get<std::int64_t>(0));
        TORV_TRY(e.name, r.get<std::string>(1));
        TORV_TRY(std::string props, r.get<std::string>(2));
        TORV_TRY(e.client_ts, r.get<std::int64_t>(3));
        // nlohmann::json (not the ordered kind) keeps the keys sorted.
        if (auto parsed = json::parse(props); parsed && parsed->is_object()) e.props = json::to_json(*parsed);
        return e;
      },
      limit);
}

Result<void> delete_batch(state::Connection& c, std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  std::string sql = "DELETE FROM analytics_event WHERE id IN (";
  // One placeholder per id: three ids give "(?,?,?)".
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  TORV_TRY(state::Statement st, c.prepare(sql));
  // SQL parameters count from 1, the span from 0.
  for (std::size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 1), ids[i]);
  return st.run();
}

}  // namespace torv::analytics
