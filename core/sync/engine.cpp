#include "core/sync/engine.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/json/write.hpp"
#include "core/os/folder_swap.hpp"
#include "core/runtime/blocking.hpp"
#include "core/sync/cloud.hpp"
#include "core/sync/local.hpp"
#include "core/sync/zip.hpp"
#include "core/util/text.hpp"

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

std::string utc_day(const runtime::Clock& clock) {
  std::time_t t = static_cast<std::time_t>(clock.unix_seconds());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// A name holds at most 255 bytes: a long folder name is cut (never inside a UTF-8 sequence) so
// that the copy's name still fits.
std::string conflict_stem(std::string_view folder) {
  constexpr std::size_t kMaxStemBytes = 200;
  if (folder.size() <= kMaxStemBytes) return std::string(folder);
  std::size_t n = kMaxStemBytes;
  while (n > 0 && (static_cast<unsigned char>(folder[n]) & 0xC0) == 0x80) --n;
  return std::string(folder.substr(0, n));
}

}  // namespace

os::KeptName conflict_folder_name(state::Database& db, std::string day, std::string instance_id) {
  return [&db, day = std::move(day), instance_id = std::move(instance_id)](
             const fs::path& parent, std::string_view target) -> std::optional<std::string> {
    const std::string base = fmt::format(kConflictFolderName, conflict_stem(target), day);
    for (int n = 1; n < 1000; ++n) {
      std::string name = n == 1 ? base : fmt::format("{} {}", base, n);
      struct stat st {};
      if (::lstat((parent / name).c_str(), &st) == 0) continue;
      auto claimed = db.with([&](state::Connection& c) { return find_world_by_folder(c, instance_id, name); });
      if (!claimed) return std::nullopt;  // cannot tell now; asked again later
      if (!*claimed) return name;
    }
    return std::nullopt;
  };
}

os::KeptName conflict_folder_name(const SyncServices& s, const instance::InstanceRecord& inst) {
  return conflict_folder_name(s.db, utc_day(s.clock), inst.id);
}

os::KeptName kept_copy_name(const SyncServices& s, const instance::InstanceRecord& inst) {
  return s.kept_name ? s.kept_name : conflict_folder_name(s, inst);
}

namespace {

// A copy a pull of this process kept but could not give its own name (the rename failed with
// more than a name taken): until it is named it stands under its hidden stash name, which no
// listing shows.
struct UnnamedKeptCopy {
  std::string instance_id;
  fs::path stash;
  std::string target;
  std::string day;
};

std::mutex unnamed_kept_mutex;
std::vector<UnnamedKeptCopy> unnamed_kept_copies;

}  // namespace

void leave_kept_copy(const SyncServices& s, const instance::InstanceRecord& inst, const fs::path& stash,
                     std::string_view target) {
  std::lock_guard lock(unnamed_kept_mutex);
  unnamed_kept_copies.push_back(UnnamedKeptCopy{inst.id, stash, std::string(target), utc_day(s.clock)});
}

std::size_t name_kept_copies(state::Database& db, const instance::InstanceRecord& inst) {
  std::vector<UnnamedKeptCopy> mine;
  {
    std::lock_guard lock(unnamed_kept_mutex);
    auto theirs = std::stable_partition(unnamed_kept_copies.begin(), unnamed_kept_copies.end(),
                                        [&](const UnnamedKeptCopy& k) { return k.instance_id != inst.id; });
    std::move(theirs, unnamed_kept_copies.end(), std::back_inserter(mine));
    unnamed_kept_copies.erase(theirs, unnamed_kept_copies.end());
  }
  std::size_t named = 0;
  std::vector<UnnamedKeptCopy> still;
  for (auto& k : mine) {
    struct stat st {};
    if (::lstat(k.stash.c_str(), &st) != 0) continue;  // named or recovered meanwhile
    if (os::name_kept_folder(k.stash, k.stash.parent_path(), k.target, conflict_folder_name(db, k.day, inst.id)) !=
        k.stash)
      ++named;
    else
      still.push_back(std::move(k));
  }
  std::lock_guard lock(unnamed_kept_mutex);
  std::move(still.begin(), still.end(), std::back_inserter(unnamed_kept_copies));
  return named;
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

struct PackedWorld {
  archive::PackedZip zip;
  // The record of the files packed; none when they could not be listed (read as changed later).
  std::optional<std::string> files_digest;
};

Result<PackedWorld> pack_world(SyncServices& s, const fs::path& folder, const fs::path& zip) {
  auto work = [&]() -> Result<PackedWorld> {
    // Taken before the packing: a file written while the zip is made leaves the record older than
    // the zip, which the next launch takes for a change (a copy kept), never the other way.
    auto files = world_files_digest(folder);
    TORV_TRY(auto packed, zip_world_folder(folder, zip));
    return PackedWorld{std::move(packed), files ? std::optional<std::string>(std::move(*files)) : std::nullopt};
  };
  return runtime::run_blocking(s.rt, work);
}

// Another device may have pushed since this copy was pulled or pushed here: uploading it now
// would make it the current version and leave that device's progress behind it. A newer version
// that is this very zip came from this device, its commit answer lost (or the process ended
// before recording it): it is recorded now, and answered, instead of refusing the push. A newer
// version that is this device's last upload, played on since, is what this copy started from:
// it is uploaded over.
Result<std::optional<std::int32_t>> check_cloud_not_ahead(SyncServices& s, const std::string& token,
                                                          const WorldRow& world, const PackedWorld& packed) {
  TORV_TRY(auto current, find_world(s.platform, token, world.id));
  if (!current || (world.cloud_version && current->current_version <= *world.cloud_version))
    return std::optional<std::int32_t>{};
  const std::string cloud_zip = util::ascii_lower(current->zip_sha256);
  if (cloud_zip != packed.zip.sha256) {
    if (is_own_upload(world, cloud_zip)) return std::optional<std::int32_t>{};
    return fail(CoreError::sync(fmt::format(kChangedElsewhereMessage, world.display_name)));
  }
  TORV_TRY_VOID(s.db.with([&](state::Connection& c) {
    return record_world_push(c, world.id, current->current_version, packed.zip.sha256, packed.files_digest);
  }));
  return std::optional<std::int32_t>(current->current_version);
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

// The packed world as a new cloud version: the cloud's current version is read first (a newer
// one than this copy started from refuses the upload), then the grant, the upload and the commit,
// recorded in the world's row.
Result<std::int32_t> upload_new_version(SyncServices& s, const std::string& token, const instance::InstanceRecord& inst,
                                        const WorldRow& world, const std::string& device_id,
                                        const std::string& device_label, const PackedWorld& packed_world,
                                        const fs::path& zip, const SyncProgressCallback& progress) {
  const archive::PackedZip& packed = packed_world.zip;
  const std::uint64_t n = packed.size_bytes;
  TORV_TRY(const auto own, check_cloud_not_ahead(s, token, world, packed_world));
  if (own) return *own;
  const json::Value manifest =
      manifest_value(build_world_upload_manifest(inst, world, device_id, device_label, s.clock));
  TORV_TRY(auto grant, request_world_upload(s.platform, token, world.id,
                                            upload_request(inst, world, manifest, packed, device_id, device_label)));
  report_sync_progress(progress, world.id, SyncPhase::Uploading, 0, n);
  // Streamed from the file: a large world never sits in memory whole.
  TORV_TRY_VOID(sync::upload_world_zip(s.platform, grant.upload_url, zip));
  report_sync_progress(progress, world.id, SyncPhase::Committing, n, n);
  // Remembered before the commit: a kill or a lost answer after the platform committed must not
  // leave this device's own version looking like another device's.
  TORV_TRY_VOID(s.db.with([&](state::Connection& c) { return remember_world_upload(c, world.id, packed.sha256); }));
  TORV_TRY(auto commit,
           commit_world_upload(s.platform, token, world.id, grant.version_number, packed.sha256, manifest));
  TORV_TRY_VOID(s.db.with([&](state::Connection& c) {
    return record_world_push(c, world.id, commit.version_number, packed.sha256, packed_world.files_digest);
  }));
  return commit.version_number;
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
  // The zip only carries the world to the platform: whatever the push's outcome (packing cut
  // off, upload refused, the cloud ahead, the commit refused), a copy of the whole world is not
  // left in <data>/tmp.
  struct RemovedAtEnd {
    const fs::path& path;
    ~RemovedAtEnd() { remove_quietly(path); }
  } zip_removed{zip};
  TORV_TRY(auto packed, pack_world(s, folder, zip));
  const std::uint64_t n = packed.zip.size_bytes;
  if (world.last_pushed_zip_sha256 && *world.last_pushed_zip_sha256 == packed.zip.sha256) {
    report_sync_progress(progress, world.id, SyncPhase::Complete, n, n, std::string(kNoChangesMessage));
    return world.cloud_version;
  }
  TORV_TRY(auto version, upload_new_version(s, token, inst, world, device_id, device_label, packed, zip, progress));
  report_sync_progress(progress, world.id, SyncPhase::Complete, n, n);
  return std::optional<std::int32_t>(version);
}

}  // namespace

Result<std::optional<std::int32_t>> push_world(SyncServices& s, const std::string& token,
                                               const instance::InstanceRecord& inst, const WorldRow& world,
                                               const std::string& device_id, const std::string& device_label,
                                               const SyncProgressCallback& progress) {
  TORV_TRY(const os::KeyLock held, s.world_locks.lock(world.id));
  // What the caller read may be older than the lock: a push that ended while this one waited
  // has moved the row on, and its version is this copy's start, not another device's.
  return push_locked(s, token, inst, current_world_row(s, world), device_id, device_label, progress);
}

bool is_own_upload(const WorldRow& row, std::string_view zip_sha256) {
  return row.last_upload_zip_sha256 && *row.last_upload_zip_sha256 == zip_sha256;
}

WorldRow current_world_row(SyncServices& s, const WorldRow& found) {
  auto fresh = s.db.with([&](state::Connection& c) { return get_world_row(c, found.id); });
  return fresh && *fresh ? **fresh : found;
}

}  // namespace torv::sync
