// The lease and pull of an instance's newest world before a mod launch.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/sync/device.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/local.hpp"

namespace torv::sync {

namespace {

// Whether this device should fetch the cloud copy, and from which version on. A world pulled
// here before is current; a world pushed from here but never pulled is replaced only by a newer
// cloud version, so play that never reached the cloud is not overwritten by an older copy.
std::optional<PullOptions> pull_plan(const WorldRow& row) {
  if (row.cloud_version && row.last_pulled_at) return std::nullopt;
  PullOptions options;
  if (row.cloud_version) options.only_if_newer_than = row.cloud_version;
  return options;
}

Result<void> lease_and_pull(SyncServices& s, const std::string& token, const DeviceIdentity& me,
                            const instance::InstanceRecord& inst, const WorldRow& found) {
  // Like an unreachable platform, a lock that cannot be taken skips the sync, not the launch.
  auto held = s.world_locks.lock(found.id);
  if (!held) {
    spdlog::warn(fmt::runtime(kPreLaunchSkippedLog), held.error().display());
    return {};
  }
  // Read again under the world's lock: a push that just ended has recorded its version.
  auto fresh = s.db.with([&](state::Connection& c) { return get_world_row(c, found.id); });
  const WorldRow row = fresh && *fresh ? **fresh : found;
  auto outcome = acquire_and_store_lease(s, row.id, me.id, me.label, token);
  if (!outcome) {
    spdlog::warn(fmt::runtime(kLeaseAcquireFailedLog), outcome.error().display());
    return {};
  }
  if (!outcome->acquired) {
    LeaseStatus holder = outcome->holder.value_or(LeaseStatus{kUnknownHolderId, kUnknownHolderLabel, 0, false});
    holder.held_by_self = false;
    emit_world_sync_conflict(s.events, WorldSyncConflict{row.id, row.display_name, inst.id, holder});
    return fail(CoreError::sync(fmt::format(fmt::runtime(kConflictMessage), row.display_name)));
  }
  auto plan = pull_plan(row);
  if (!plan) return {};
  auto pulled = pull_world_while_locked(s, token, row.id, inst, make_world_sync_progress_emitter(s.events), *plan);
  if (!pulled) spdlog::info(fmt::runtime(kPreLaunchPullFailedLog), pulled.error().display());
  return {};
}

}  // namespace

Result<void> sync_worlds_before_launch(SyncServices& s, const std::function<Result<std::string>()>& token,
                                       const instance::InstanceRecord& inst) {
  if (!s.db.with([](state::Connection& c) { return cloud_sync_enabled(c); })) return {};
  auto access = token();
  if (!access) {
    spdlog::info(fmt::runtime(kPreLaunchSkippedLog), access.error().display());
    return {};
  }
  auto me = load_sync_device_identity(s.db);
  if (!me) {
    spdlog::warn(fmt::runtime(kDeviceIdentityFailedLog), me.error().display());
    return {};
  }
  auto world = newest_local_world(s.db, inst);
  if (!world) {
    spdlog::warn(fmt::runtime(kEnumerateWorldsFailedLog), world.error().display());
    return {};
  }
  if (!*world) return {};
  return lease_and_pull(s, *access, *me, inst, **world);
}

}  // namespace torv::sync
