#pragma once
// The lease and pull of an instance's worlds before a mod launch.

#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

inline constexpr const char* kConflictMessage = "World \"{}\" is currently being played on another device";
inline constexpr const char* kPreLaunchSkippedLog = "[sync] pre-launch skipped: {}";
inline constexpr const char* kDeviceIdentityFailedLog = "[sync] device identity failed: {}";
inline constexpr const char* kEnumerateWorldsFailedLog = "[sync] enumerate worlds failed: {}";
inline constexpr const char* kLeaseAcquireFailedLog = "[sync] lease acquire failed: {}";
inline constexpr const char* kPreLaunchPullFailedLog = "[sync] pre-launch pull skipped/failed: {}";

// Before a mod launch: lease the instance's newest world and bring in its cloud copy when that is
// newer than this device's; a copy changed here since its last sync is kept beside the cloud's,
// for the newest world and for every other synced world changed here (a push refused because the
// cloud had moved on leaves one). Only a lease held elsewhere fails (and raises the conflict
// event).
Result<void> sync_worlds_before_launch(SyncServices& s, const std::function<Result<std::string>()>& token,
                                       const instance::InstanceRecord& inst);

}  // namespace torv::sync
