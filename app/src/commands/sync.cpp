// World sync: local and cloud worlds, this device and the cloud-sync switch, leases, push and pull.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/sync_handles.hpp"
#include "core/sync/device.hpp"
#include "core/sync/scan.hpp"

namespace torv::app::commands {
namespace {

// Connects the page to world sync by two routes: local worlds, the device record and the sync
// switch need only the database, while cloud listing, leases, push and pull receive the whole
// application state. Lambdas without a written return type must still return an expected, because
// Registration takes the value type from it.
const Registration list_local_worlds_cmd("list_local_worlds", [](Call& c) -> Result<std::vector<sync::LocalWorld>> {
  auto id = c.arg<std::string>("instanceId");
  return sync::list_local_worlds(*c.state().db, id);
});

const Registration get_sync_device_cmd("get_sync_device", [](Call& c) { return sync::get_sync_device(*c.state().db); });

const Registration set_sync_device_label_cmd("set_sync_device_label", [](Call& c) {
  auto label = c.arg<std::string>("label");
  return sync::set_sync_device_label(*c.state().db, label);
});

const Registration set_cloud_sync_enabled_cmd("set_cloud_sync_enabled", [](Call& c) {
  auto enabled = c.arg<bool>("enabled");
  return sync::set_cloud_sync_enabled(*c.state().db, enabled);
});

// The _cmd suffix matters: a registration object named list_cloud_worlds would hide the function
// that this lambda calls unqualified.
const Registration list_cloud_worlds_cmd("list_cloud_worlds", [](Call& c) { return list_cloud_worlds(c.state()); });

// Acquire and take-over share world_lease and differ only in the LeaseAction passed, so a change
// there affects both; release has its own function.
const Registration acquire_world_lease_cmd("acquire_world_lease", [](Call& c) {
  auto args = c.arg<sync::LeaseArgs>("args");
  return world_lease(c.state(), LeaseAction::Acquire, args.world_id);
});

const Registration take_over_world_lease_cmd("take_over_world_lease", [](Call& c) {
  auto args = c.arg<sync::LeaseArgs>("args");
  return world_lease(c.state(), LeaseAction::TakeOver, args.world_id);
});

const Registration release_world_lease_cmd("release_world_lease", [](Call& c) {
  auto args = c.arg<sync::LeaseArgs>("args");
  return release_world_lease(c.state(), args.world_id);
});

// Reads two top-level camelCase keys, unlike the lease and pull commands, which expect one record
// under "args".
const Registration sync_world_now_cmd("sync_world_now", [](Call& c) {
  auto instance_id = c.arg<std::string>("instanceId");
  auto world_id = c.arg<std::string>("worldId");
  return sync_world_now(c.state(), instance_id, world_id);
});

const Registration pull_cloud_world_cmd("pull_cloud_world", [](Call& c) {
  auto args = c.arg<sync::PullCloudWorldArgs>("args");
  return pull_cloud_world(c.state(), args);
});

}  // namespace
}  // namespace torv::app::commands
