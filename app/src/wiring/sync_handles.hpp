#pragma once
// The bodies of the world-sync commands that reach the platform, shared by the IPC commands
// and the local-API routes: each gets the token first, then its lookups, then the core work.
// Failures are core errors, shown through display() at the door.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/app_state.hpp"
#include "core/error.hpp"
#include "core/sync/cloud.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/records.hpp"

namespace torv::app {

Result<std::vector<sync::CloudWorldEntry>> list_cloud_worlds(AppState& s);

enum class LeaseAction { Acquire, TakeOver };
Result<sync::LeaseOutcome> world_lease(AppState& s, LeaseAction action, const std::string& world_id);
Result<void> release_world_lease(AppState& s, const std::string& world_id);

// Pushes the world row `world_id` from the saves folder of `instance_id`; the cloud version after.
Result<std::optional<std::int32_t>> sync_world_now(AppState& s, const std::string& instance_id,
                                                   const std::string& world_id);
Result<void> pull_cloud_world(AppState& s, const sync::PullCloudWorldArgs& args);

}  // namespace torv::app
