#pragma once
// The world sync at the end of a mod test run: every sync-enabled world of the instance is
// pushed as a new cloud version and its lease released, so another device can play it next.
// Nothing here fails the caller: each problem is one log line and the next world goes on; a push
// that fails also ends that world's progress reports with the `error` phase and its text.

#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

inline constexpr const char* kPostStopNotSignedInLog = "[sync] post-stop skipped: not signed in";
inline constexpr const char* kPostStopDeviceIdLog = "[sync] device id: {}";
inline constexpr const char* kPostStopEnumerateLog = "[sync] post-stop enumerate: {}";
inline constexpr const char* kPostStopPushedLog = "[sync] pushed world {} ({}) version={}";
inline constexpr const char* kPostStopPushFailedLog = "[sync] push world {} failed: {}";
inline constexpr const char* kPostStopReleaseFailedLog = "[sync] release lease {}: {}";

// Does nothing when cloud sync is switched off; a token that cannot be had skips the rest.
void sync_worlds_after_stop(SyncServices& s, const std::function<Result<std::string>()>& token,
                            const instance::InstanceRecord& inst);

}  // namespace torv::sync
