#pragma once
// The worlds of an instance as a person sees them: what pulls cut off left in the saves folder
// mended first (a kept copy named, a row never written completed), then the folders scanned and
// matched with their rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/json/read.hpp"
#include "core/state/db.hpp"
#include "core/sync/db.hpp"
#include "core/sync/local.hpp"

namespace torv::sync {

// The walk runs without the database lock; the lookups and writes of one scan run in one hold.
Result<std::vector<WorldRow>> scan_local_worlds(state::Database& db, const instance::InstanceRecord& inst);
// The world whose level.dat was written last (the first by name among equals), or none.
Result<std::optional<WorldRow>> newest_local_world(state::Database& db, const instance::InstanceRecord& inst);

struct LocalWorld {
  std::string world_id;
  std::string instance_id;
  std::string display_name;
  std::string folder_name;
  std::int64_t local_size_bytes = 0;
  std::optional<std::int32_t> cloud_version;
  std::optional<std::int64_t> last_pushed_at;
  std::optional<std::int64_t> last_pulled_at;
  bool sync_enabled = true;
  std::optional<LeaseStatus> lease;
};
TORV_JSON_RECORD(LocalWorld, world_id, instance_id, display_name, folder_name, local_size_bytes, cloud_version,
                 last_pushed_at, last_pulled_at, sync_enabled, lease)

// list_local_worlds and GET /v1/instances/{id}/local-worlds.
Result<std::vector<LocalWorld>> list_local_worlds(state::Database& db, const std::string& instance_id);

}  // namespace torv::sync
