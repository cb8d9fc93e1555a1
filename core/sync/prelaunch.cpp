#include "core/sync/prelaunch.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/sync/device.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/local.hpp"
#include "core/sync/pull.hpp"
#include "core/sync/scan.hpp"

namespace torv::sync {

namespace {

// How this device brings in the cloud copy of a world: only a version newer than the one its copy
// started from, and when its copy was played since its last pull or push (changed_since), that
// copy is kept as a world of its own rather than replaced. A row that only lags behind the cloud
// is no change, whatever its stored times and sizes say: it is simply brought up to date.
PullOptions pull_plan(const WorldRow& row, const instance::InstanceRecord& inst) {
  PullOptions options = keeping_pull_options(row, inst);
  options.only_if_newer_than = row.cloud_version;
  return options;
}

void bring_up_to_date(SyncServices& s, const std::string& token, const instance::InstanceRecord& inst,
                      const os::KeyLock& held, const WorldRow& row) {
  auto pulled = pull_world_while_locked(s, token, row.id, inst, held, make_world_sync_progress_emitter(s.events),
                                        pull_plan(row, inst));
  if (!pulled) spdlog::info(kPreLaunchPullFailedLog, pulled.error().display());
}

// The world's row under its lock, once the pulls that ended while this process waited for it are
// recorded: a pull killed between its commit and its row has left the copy it committed, which
// a plan read from the row before would take for one played here.
WorldRow row_under_lock(SyncServices& s, const instance::InstanceRecord& inst, const os::KeyLock& held,
                        const WorldRow& found) {
  complete_pull_records(s.db, inst, held, found.id);
  return current_world_row(s, found);
}

// Whether the lease was granted (and the world brought up to date): the sync goes on.
Result<bool> lease_and_pull(SyncServices& s, const std::string& token, const DeviceIdentity& me,
                            const instance::InstanceRecord& inst, const WorldRow& found) {
  // Like an unreachable platform, a lock that cannot be taken skips the sync, not the launch.
  auto held = s.world_locks.lock(found.id);
  if (!held) {
    spdlog::warn(kPreLaunchSkippedLog, held.error().display());
    return false;
  }
  const WorldRow row = row_under_lock(s, inst, *held, found);
  auto outcome = acquire_and_store_lease(s, row.id, me.id, me.label, token);
  if (!outcome) {
    spdlog::warn(kLeaseAcquireFailedLog, outcome.error().display());
    return false;
  }
  if (!outcome->acquired) {
    LeaseStatus holder = outcome->holder.value_or(LeaseStatus{kUnknownHolderId, kUnknownHolderLabel, 0, false});
    holder.held_by_self = false;
    emit_world_sync_conflict(s.events, WorldSyncConflict{row.id, row.display_name, inst.id, holder});
    return fail(CoreError::sync(fmt::format(kConflictMessage, row.display_name)));
  }
  bring_up_to_date(s, token, inst, *held, row);
  return true;
}

// A synced world of the instance whose copy changed here since its last pull or push: its push
// after the last run may have been refused because another device had pushed meanwhile. Its
// cloud copy is brought in beside it now, before it is played further; no lease is taken (it is
// not the world being launched). An unchanged world asks nothing of the platform.
void keep_changed_world(SyncServices& s, const std::string& token, const instance::InstanceRecord& inst,
                        const WorldRow& found) {
  if (!found.sync_enabled || !found.cloud_version) return;
  if (!changed_since(saves_dir(inst) / found.folder_name, last_sync_of(found))) return;
  auto held = s.world_locks.lock(found.id);
  if (!held) {
    spdlog::warn(kPreLaunchSkippedLog, held.error().display());
    return;
  }
  bring_up_to_date(s, token, inst, *held, row_under_lock(s, inst, *held, found));
}

}  // namespace

Result<void> sync_worlds_before_launch(SyncServices& s, const std::function<Result<std::string>()>& token,
                                       const instance::InstanceRecord& inst) {
  if (!s.db.with([](state::Connection& c) { return cloud_sync_enabled(c); })) return {};
  auto access = token();
  if (!access) {
    spdlog::info(kPreLaunchSkippedLog, access.error().display());
    return {};
  }
  auto me = load_sync_device_identity(s.db);
  if (!me) {
    spdlog::warn(kDeviceIdentityFailedLog, me.error().display());
    return {};
  }
  auto worlds = scan_local_worlds(s.db, inst);
  if (!worlds) {
    spdlog::warn(kEnumerateWorldsFailedLog, worlds.error().display());
    return {};
  }
  const auto newest = newest_world(*worlds);
  if (newest == worlds->end()) return {};
  TORV_TRY(const bool goes_on, lease_and_pull(s, *access, *me, inst, *newest));
  if (!goes_on) return {};
  // One world's lock at a time: the newest world's is given back before the others are taken.
  for (auto it = worlds->begin(); it != worlds->end(); ++it)
    if (it != newest) keep_changed_world(s, *access, inst, *it);
  return {};
}

}  // namespace torv::sync
