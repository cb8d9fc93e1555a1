/*
 * Works out the id and label this device goes by and keeps the cloud-sync switch, with the stored
 * values held as settings. Functions taking a Connection rely on the caller's lock; those taking a
 * Database acquire it through `db.with` and do their work inside. A label found in the environment
 * is looked up afresh on each read, so it can change between runs until one is stored.
 */
#include "core/sync/device.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "core/state/settings.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace torv::sync {

// Built once, on the first call, and kept until the process ends, so the reference can serve as a
// default argument.
const HostNaming& system_host_naming() {
  static const HostNaming naming{[](const char* name) -> std::optional<std::string> {
                                   const char* v = std::getenv(name);
                                   // A value that is not text counts as unset.
                                   if (!v || !util::is_valid_utf8(v)) return std::nullopt;
                                   return std::string(v);
                                 },
                                 []() -> std::optional<std::string> {
                                   // gethostname may leave a cut name unterminated; the zeroed
                                   // buffer with its last byte held back keeps it a valid C
                                   // string.
                                   char buf[HOST_NAME_MAX + 1] = {};
                                   if (::gethostname(buf, sizeof buf - 1) != 0 || !util::is_valid_utf8(buf))
                                     return std::nullopt;
                                   return std::string(buf);
                                 }};
  return naming;
}

// A stored empty label counts as none, so storing "" brings the fallback back.
Result<std::string> sync_device_label(state::Connection& c, const HostNaming& naming) {
  TORV_TRY(auto stored, state::read_setting(c, kDeviceLabelKey));
  if (stored && !stored->empty()) return *stored;
  // HOSTNAME wins whenever it is set, even empty; only then COMPUTERNAME, then (Linux rarely
  // exports either) the host name itself.
  std::optional<std::string> candidate = naming.env ? naming.env("HOSTNAME") : std::nullopt;
  // Tests for unset, not for empty: with HOSTNAME="" and COMPUTERNAME="desk" the search stops at
  // HOSTNAME and the fixed fallback is returned. The sources themselves are tested too, because
  // calling an empty std::function throws.
  if (!candidate && naming.env) candidate = naming.env("COMPUTERNAME");
  if (!candidate && naming.host_name) candidate = naming.host_name();
  if (candidate && !candidate->empty()) return *candidate;
  return std::string(kFallbackDeviceLabel);
}

Result<void> store_sync_device_label(state::Connection& c, const std::string& label) {
  return state::write_setting(c, kDeviceLabelKey, label);
}

// Any stored text other than "0", even "false", reads as on.
bool cloud_sync_enabled(state::Connection& c) {
  auto stored = state::read_setting(c, kCloudSyncEnabledKey);
  return !(stored && *stored && **stored == "0");
}

Result<void> set_cloud_sync_enabled(state::Database& db, bool enabled) {
  return db.with(
      [&](state::Connection& c) { return state::write_setting(c, kCloudSyncEnabledKey, enabled ? "1" : "0"); });
}

// A failed read of the id or label fails the whole call, while a failed read of the switch just
// reports it as on.
Result<SyncDevice> get_sync_device(state::Database& db, const HostNaming& naming) {
  return db.with([&](state::Connection& c) -> Result<SyncDevice> {
    TORV_TRY(auto id, state::device_id(c));
    TORV_TRY(auto label, sync_device_label(c, naming));
    return SyncDevice{std::move(id), std::move(label), cloud_sync_enabled(c)};
  });
}

Result<void> set_sync_device_label(state::Database& db, const std::string& label) {
  return db.with([&](state::Connection& c) { return store_sync_device_label(c, label); });
}

// Not purely a read: the id is created when missing, so the connection must allow writes.
Result<DeviceIdentity> read_sync_device_identity(state::Connection& c, const HostNaming& naming) {
  TORV_TRY(auto id, state::device_id(c));
  TORV_TRY(auto label, sync_device_label(c, naming));
  return DeviceIdentity{std::move(id), std::move(label)};
}

Result<DeviceIdentity> load_sync_device_identity(state::Database& db, const HostNaming& naming) {
  return db.with([&](state::Connection& c) { return read_sync_device_identity(c, naming); });
}

}  // namespace torv::sync
