#pragma once
// This device as the platform knows it (an id and a label) and the cloud-sync switch.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"

namespace torv::sync {

inline constexpr const char* kDeviceLabelKey = "device_label";
inline constexpr const char* kCloudSyncEnabledKey = "cloud_sync_enabled";
inline constexpr const char* kFallbackDeviceLabel = "Torv Device";

// Where the label's fallback comes from: the environment (unset = none) and the host name.
struct HostNaming {
  std::function<std::optional<std::string>(const char*)> env;
  std::function<std::optional<std::string>()> host_name;
};
// The process environment and gethostname().
const HostNaming& system_host_naming();

// The stored label when not empty; else HOSTNAME (even when empty), else COMPUTERNAME, else
// the host name, and "Torv Device" when what was found is empty. Nothing is stored.
Result<std::string> sync_device_label(state::Connection& c, const HostNaming& naming = system_host_naming());
Result<void> store_sync_device_label(state::Connection& c, const std::string& label);
// Off only for a stored "0"; no row and a failed read count as on.
bool cloud_sync_enabled(state::Connection& c);
Result<void> set_cloud_sync_enabled(state::Database& db, bool enabled);

struct SyncDevice {
  std::string device_id;
  std::string device_label;
  bool cloud_sync_enabled = true;
};
TORV_JSON_RECORD(SyncDevice, device_id, device_label, cloud_sync_enabled)

struct DeviceLabelBody {
  std::string label;
};
TORV_JSON_RECORD(DeviceLabelBody, label)

struct CloudSyncEnabledBody {
  bool enabled = false;
};
TORV_JSON_RECORD(CloudSyncEnabledBody, enabled)

// One hold of the lock: the id (created when missing), the label, the switch.
Result<SyncDevice> get_sync_device(state::Database& db, const HostNaming& naming = system_host_naming());
Result<void> set_sync_device_label(state::Database& db, const std::string& label);

// This device's id and label, read under one hold of the lock.
struct DeviceIdentity {
  std::string id;
  std::string label;
};
Result<DeviceIdentity> load_sync_device_identity(state::Database& db, const HostNaming& naming = system_host_naming());
// The same on a connection whose lock the caller holds.
Result<DeviceIdentity> read_sync_device_identity(state::Connection& c, const HostNaming& naming = system_host_naming());

}  // namespace torv::sync
