#include "core/sync/scan.hpp"

#include "core/sync/engine.hpp"
#include "core/sync/pull.hpp"

namespace torv::sync {

namespace {

Result<std::vector<FoundWorld>> find_named_world_folders(state::Database& db, const instance::InstanceRecord& inst) {
  // A copy a pull kept but could not name yet becomes a world of its own here, not at restart.
  name_kept_copies(db, inst);
  // A pull whose row was never written is recorded before its folder is matched with a row.
  complete_pull_records(db, inst);
  return find_world_folders(saves_dir(inst));
}

}  // namespace

Result<std::vector<WorldRow>> scan_local_worlds(state::Database& db, const instance::InstanceRecord& inst) {
  TORV_TRY(auto found, find_named_world_folders(db, inst));
  return db.with([&](state::Connection& c) { return record_world_folders(c, inst.id, found); });
}

Result<std::optional<WorldRow>> newest_local_world(state::Database& db, const instance::InstanceRecord& inst) {
  TORV_TRY(auto rows, scan_local_worlds(db, inst));
  const auto newest = newest_world(rows);
  if (newest == rows.end()) return std::optional<WorldRow>{};
  return std::optional<WorldRow>(*newest);
}

Result<std::vector<LocalWorld>> list_local_worlds(state::Database& db, const std::string& instance_id) {
  TORV_TRY(auto inst, db.with([&](state::Connection& c) { return find_instance_or_not_found(c, instance_id); }));
  TORV_TRY(auto found, find_named_world_folders(db, inst));
  return db.with([&](state::Connection& c) -> Result<std::vector<LocalWorld>> {
    TORV_TRY(auto rows, record_world_folders(c, inst.id, found));
    std::vector<LocalWorld> out;
    for (auto& r : rows) {
      TORV_TRY(auto lease, get_world_lease(c, r.id));
      out.push_back(LocalWorld{r.id, r.instance_id, r.display_name, r.folder_name, r.local_size_bytes, r.cloud_version,
                               r.last_pushed_at, r.last_pulled_at, r.sync_enabled, std::move(lease)});
    }
    return out;
  });
}

}  // namespace torv::sync
