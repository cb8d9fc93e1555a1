/*
 * Gets, takes over and gives up a world's lease. Each operation asks the platform first and
 * touches the local row only once that call has succeeded, so a failed request leaves the row as
 * it was. A failed write is returned as an error even though the platform has already answered.
 * Nothing here takes the world's lock; the launch path holds it around its acquire.
 */
#include "core/sync/lease.hpp"

#include "core/sync/cloud.hpp"
#include "core/util/date.hpp"

namespace torv::sync {

namespace {

std::int64_t granted_until(const SyncServices& s, const std::optional<std::string>& expires_at) {
  // A missing or unparsable time falls through to the local clock: at 1000 the result is 1000 +
  // LEASE_TTL_SECONDS. A parsed time is returned as it is, even when already past.
  if (expires_at)
    if (auto secs = util::parse_rfc3339_secs(*expires_at)) return *secs;
  return unix_now_secs(s.clock) + LEASE_TTL_SECONDS;
}

Result<void> store(SyncServices& s, const std::string& world_id, const LeaseStatus& lease) {
  return s.db.with([&](state::Connection& c) { return upsert_world_lease(c, world_id, lease); });
}

}  // namespace

std::int64_t unix_now_secs(const runtime::Clock& clock) {
  std::int64_t now = clock.unix_seconds();
  return now < 0 ? 0 : now;
}

Result<LeaseOutcome> acquire_and_store_lease(SyncServices& s, const std::string& world_id, const std::string& device_id,
                                             const std::string& device_label, const std::string& token) {
  TORV_TRY(auto answer, acquire_lease(s.platform, token, world_id, device_id, device_label));
  if (answer.acquired) {
    const std::int64_t until = granted_until(s, answer.expires_at);
    TORV_TRY_VOID(store(s, world_id, LeaseStatus{device_id, device_label, until, true}));
    return LeaseOutcome{true, until, std::nullopt};
  }
  // Stands in when a refusal names no holder, so the outcome still carries one. An unreadable
  // expiry becomes 0 here, not the default term a grant gets.
  LeaseStatus holder{kUnknownHolderId, kUnknownHolderLabel, 0, false};
  if (answer.held_by)
    holder = LeaseStatus{answer.held_by->device_id, answer.held_by->device_label,
                         util::parse_rfc3339_secs(answer.held_by->expires_at).value_or(0), false};
  // Must come before the return, which moves `holder` away.
  TORV_TRY_VOID(store(s, world_id, holder));
  return LeaseOutcome{false, std::nullopt, std::move(holder)};
}

Result<LeaseOutcome> take_over_and_store_lease(SyncServices& s, const std::string& world_id,
                                               const std::string& device_id, const std::string& device_label,
                                               const std::string& token) {
  TORV_TRY(auto answer, take_over_lease(s.platform, token, world_id, device_id, device_label));
  const std::int64_t until = granted_until(s, answer.expires_at);
  // Replaces a holder that an earlier refusal recorded.
  TORV_TRY_VOID(store(s, world_id, LeaseStatus{device_id, device_label, until, true}));
  return LeaseOutcome{true, until, std::nullopt};
}

Result<bool> release_and_clear_lease(SyncServices& s, const std::string& world_id, const std::string& device_id,
                                     const std::string& token) {
  TORV_TRY(bool released, sync::release_lease(s.platform, token, world_id, device_id));
  // If this delete fails, the caller gets the error and not the platform's flag.
  TORV_TRY_VOID(s.db.with([&](state::Connection& c) { return delete_world_lease(c, world_id); }));
  return released;
}

}  // namespace torv::sync
