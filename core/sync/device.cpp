#include "core/sync/device.hpp"

#include "core/state/settings.hpp"
#include "core/util/hex.hpp"

namespace torv::sync {

namespace {
constexpr const char* kDeviceIdKey = "device_id";
constexpr const char* kUpsertDeviceId =
    "INSERT INTO setting (key, value) VALUES (?1, ?2)\n"
    "         ON CONFLICT(key) DO UPDATE SET value = excluded.value";
}  // namespace

Result<std::string> sync_device_id(state::Connection& conn) {
  TORV_TRY(auto stored, state::read_setting(conn, kDeviceIdKey));
  if (stored && !stored->empty()) return *stored;
  std::string id = util::uuid_v4();
  TORV_TRY_VOID(conn.execute(kUpsertDeviceId, kDeviceIdKey, id));
  return id;
}

}  // namespace torv::sync
