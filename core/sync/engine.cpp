#include "core/sync/engine.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/json/write.hpp"
#include "core/platform/confine.hpp"
#include "core/platform/folder_swap.hpp"
#include "core/platform/leftovers.hpp"
#include "core/sync/cloud.hpp"
#include "core/sync/local.hpp"
#include "core/sync/zip.hpp"
#include "core/util/os_error.hpp"

namespace torv::sync {

namespace fs = std::filesystem;

namespace {

std::string rfc3339_utc(const runtime::Clock& clock) {
  std::time_t t = static_cast<std::time_t>(clock.unix_seconds());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

bool is_safe_world_id(std::string_view id) { return platform::is_plain_id(id); }

VoidResult ensure_temp_dir(const SyncServices& s) {
  std::error_code ec;
  fs::create_directories(s.temp_dir, ec);
  // The temporary zips hold whole worlds: the folder is the user's alone.
  if (ec || ::chmod(s.temp_dir.c_str(), 0700) != 0)
    return fail(CoreError::instance(
        fmt::format("Create temp dir {}: {}", s.temp_dir.string(), ec ? ec.message() : util::os_message(errno))));
  return {};
}

fs::path push_zip_path(const SyncServices& s, const std::string& world_id) {
  return s.temp_dir / platform::owned_file_name("torv-sync-" + world_id, ".zip");
}

fs::path pull_zip_path(const SyncServices& s, const std::string& world_id) {
  return s.temp_dir / platform::owned_file_name("torv-sync-pull-" + world_id, ".zip");
}

std::optional<platform::Owner> sync_zip_owner(std::string_view name, std::string_view world_id) {
  for (std::string_view prefix : {"torv-sync-pull-", "torv-sync-"}) {
    // Ids hold no dot, so "<id>.zip" from before the names carried their owner reads back too.
    auto read = platform::read_owned_file_name(name, prefix, ".zip", true);
    if (!read || !is_safe_world_id(read->stem) || (!world_id.empty() && read->stem != world_id)) continue;
    return read->owner;
  }
  return std::nullopt;
}

std::size_t remove_dead_sync_zips(const SyncServices& s, std::string_view world_id) {
  return platform::remove_files_of_dead_owners(s.temp_dir,
                                               [&](std::string_view name) { return sync_zip_owner(name, world_id); });
}

std::size_t recover_world_folders(const fs::path& saves, std::vector<std::string> world_ids) {
  const auto done =
      platform::recover_folder_swaps(saves, kPullSwapNames, platform::stash_target_by_keys(std::move(world_ids)));
  return done.staging_removed + done.stashes_restored;
}

std::size_t recover_known_world_folders(const SyncServices& s, const fs::path& saves, const std::string& world_id) {
  auto ids = s.db.with([&](state::Connection& c) { return c.query_all<std::string>("SELECT id FROM world"); });
  // Without the ids an older stash name cannot be split safely: the next start tries again.
  if (!ids) return 0;
  if (std::find(ids->begin(), ids->end(), world_id) == ids->end()) ids->push_back(world_id);
  return recover_world_folders(saves, std::move(*ids));
}

std::size_t sweep_sync_leftovers(const SyncServices& s) {
  std::size_t swept = remove_dead_sync_zips(s, {});
  auto found = s.db.with(
      [&](state::Connection& c) -> Result<std::pair<std::vector<instance::InstanceRecord>, std::vector<std::string>>> {
        TORV_TRY(auto instances, instance::list_instance_rows(c));
        TORV_TRY(auto ids, c.query_all<std::string>("SELECT id FROM world"));
        return std::make_pair(std::move(instances), std::move(ids));
      });
  if (!found) return swept;
  // Every killed pull, of a world with a row or not (a first pull records its row only when it
  // commits); the ids split older stash names.
  for (const auto& inst : found->first) {
    const auto done =
        platform::recover_folder_swaps(saves_dir(inst), kPullSwapNames, platform::StashTarget::any_key(found->second));
    swept += done.staging_removed + done.stashes_restored;
  }
  return swept;
}

WorldUploadManifest build_world_upload_manifest(const instance::InstanceRecord& inst, const WorldRow& world,
                                                const std::string& device_id, const std::string& device_label,
                                                const runtime::Clock& clock) {
  WorldUploadManifest m;
  m.world = WorldManifest{world.id, world.display_name, world.folder_name};
  m.instance = InstanceManifest{inst.mc_version,
                                std::string(instance::server_kind_name(inst.loader)),
                                {},
                                inst.generation_id,
                                inst.loader_version,
                                inst.mod_version};
  m.uploaded_from = UploadedFrom{device_id, device_label};
  m.uploaded_at = rfc3339_utc(clock);
  return m;
}

json::Value manifest_value(const WorldUploadManifest& manifest) {
  // nlohmann::json (not the ordered kind) keeps object keys sorted.
  const nlohmann::json sorted = json::to_json(manifest);
  auto value = json::parse(json::dump(sorted));
  return value ? std::move(*value) : json::Value::object();
}

namespace {

Result<archive::PackedZip> pack_world(SyncServices& s, const fs::path& folder, const fs::path& zip) {
  if (s.rt) return s.rt->run_blocking([&] { return zip_world_folder(folder, zip); });
  return zip_world_folder(folder, zip);
}

WorldUploadRequest upload_request(const instance::InstanceRecord& inst, const WorldRow& world,
                                  const json::Value& manifest, const archive::PackedZip& zip,
                                  const std::string& device_id, const std::string& device_label) {
  return WorldUploadRequest{world.display_name,
                            manifest,
                            zip.sha256,
                            static_cast<std::int64_t>(zip.size_bytes),
                            device_id,
                            device_label,
                            inst.generation_id,
                            inst.mc_version,
                            std::string(instance::server_kind_name(inst.loader)),
                            inst.loader_version};
}

Result<std::optional<std::int32_t>> push_locked(SyncServices& s, const std::string& token,
                                                const instance::InstanceRecord& inst, const WorldRow& world,
                                                const std::string& device_id, const std::string& device_label,
                                                const SyncProgressCallback& progress) {
  const fs::path folder = saves_dir(inst) / world.folder_name;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    return fail(CoreError::instance(fmt::format("World folder {} does not exist", folder.string())));
  if (!is_safe_world_id(world.id)) return fail(CoreError::instance(fmt::format("Invalid world id: {}", world.id)));
  report_sync_progress(progress, world.id, SyncPhase::Zipping, 0, 0);
  TORV_TRY_VOID(ensure_temp_dir(s));
  remove_dead_sync_zips(s, world.id);
  const fs::path zip = push_zip_path(s, world.id);
  TORV_TRY(auto packed, pack_world(s, folder, zip));
  const std::uint64_t n = packed.size_bytes;
  if (world.last_pushed_zip_sha256 && *world.last_pushed_zip_sha256 == packed.sha256) {
    remove_quietly(zip);
    report_sync_progress(progress, world.id, SyncPhase::Complete, n, n, std::string(kNoChangesMessage));
    return world.cloud_version;
  }
  const json::Value manifest =
      manifest_value(build_world_upload_manifest(inst, world, device_id, device_label, s.clock));
  auto grant = request_world_upload(s.platform, token, world.id,
                                    upload_request(inst, world, manifest, packed, device_id, device_label));
  if (!grant) {
    remove_quietly(zip);
    return fail(std::move(grant).error());
  }
  report_sync_progress(progress, world.id, SyncPhase::Uploading, 0, n);
  // Streamed from the file: a large world never sits in memory whole.
  if (auto put = sync::upload_world_zip(s.platform, grant->upload_url, zip); !put) {
    remove_quietly(zip);
    return fail(std::move(put).error());
  }
  report_sync_progress(progress, world.id, SyncPhase::Committing, n, n);
  TORV_TRY(auto commit,
           commit_world_upload(s.platform, token, world.id, grant->version_number, packed.sha256, manifest));
  remove_quietly(zip);
  TORV_TRY_VOID(s.db.with(
      [&](state::Connection& c) { return record_world_push(c, world.id, commit.version_number, packed.sha256); }));
  report_sync_progress(progress, world.id, SyncPhase::Complete, n, n);
  return std::optional<std::int32_t>(commit.version_number);
}

}  // namespace

Result<std::optional<std::int32_t>> push_world(SyncServices& s, const std::string& token,
                                               const instance::InstanceRecord& inst, const WorldRow& world,
                                               const std::string& device_id, const std::string& device_label,
                                               const SyncProgressCallback& progress) {
  TORV_TRY(const platform::KeyLock held, s.world_locks.lock(world.id));
  return push_locked(s, token, inst, world, device_id, device_label, progress);
}

}  // namespace torv::sync
