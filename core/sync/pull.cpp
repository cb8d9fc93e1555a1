// The pull of a cloud world into an instance.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/download/fetch_file.hpp"
#include "core/os/confine.hpp"
#include "core/os/folder_swap.hpp"
#include "core/runtime/blocking.hpp"
#include "core/sync/cloud.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/local.hpp"
#include "core/sync/zip.hpp"
#include "core/util/os_error.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::sync {

namespace fs = std::filesystem;

namespace {

// The world's names from the manifest: world.minecraft_level_name and world.display_name when
// they are strings.
std::pair<std::optional<std::string>, std::optional<std::string>> manifest_names(const json::Value& manifest) {
  std::optional<std::string> level, display;
  const json::Value* world = manifest.is_object() ? manifest.find("world") : nullptr;
  if (world && world->is_object()) {
    if (const json::Value* v = world->find("minecraft_level_name"); v && v->is_string()) level = v->as_string();
    if (const json::Value* v = world->find("display_name"); v && v->is_string()) display = v->as_string();
  }
  return {level, display};
}

// Streams the zip into `zip` while hashing it and holds it to the world's digest; nothing stays
// on a failure. The size reaches the progress before a wrong digest is reported.
Result<void> download_zip(SyncServices& s, const std::string& world_id, const WorldDetailResponse& detail,
                          const fs::path& zip, const SyncProgressCallback& progress) {
  download::FileFetch fetch;
  fetch.dest = zip;
  fetch.expected_sha256 = detail.zip_sha256;
  auto got = download::fetch_to_file(
      fetch, [&](const download::BodySink& sink) { return stream_world_zip(s.platform, detail.download_url, sink); });
  if (got || got.error().fault == download::FetchFault::DigestMismatch) {
    const std::uint64_t received = got ? got->received : got.error().received;
    report_sync_progress(
        progress, world_id, SyncPhase::Downloading, received,
        std::max<std::uint64_t>(received, static_cast<std::uint64_t>(std::max<std::int64_t>(detail.size_bytes, 0))));
  }
  if (got) return {};
  switch (got.error().fault) {
    case download::FetchFault::Transfer:
      return std::unexpected(std::move(*got.error().cause));
    case download::FetchFault::DigestMismatch:
      return fail(CoreError::http(fmt::format("Downloaded world zip sha256 mismatch (got {}, expected {})",
                                              got.error().sha256, detail.zip_sha256)));
    default:
      return fail(CoreError::instance(fmt::format("write download: {}", util::os_error_text(got.error().error))));
  }
}

// A folder name of this instance that another world's row already claims.
Result<void> check_folder_free(SyncServices& s, const instance::InstanceRecord& inst, const std::string& world_id,
                               const std::string& folder) {
  TORV_TRY(auto owner, s.db.with([&](state::Connection& c) { return find_world_by_folder(c, inst.id, folder); }));
  if (owner && owner->id != world_id)
    return fail(CoreError::instance(fmt::format("World folder {} belongs to another world", folder)));
  return {};
}

Result<void> unpack(SyncServices& s, const fs::path& zip, const fs::path& target, std::uint64_t limit) {
  return runtime::run_blocking(s.rt, [&] { return unzip_to_folder(zip, target, limit); });
}

// Whether the folder the cloud copy goes to holds a copy of the player's that the pull must keep.
bool keeps_local_copy(const fs::path& target, const PullOptions& options) {
  if (!options.keep_changed_copy) return false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return false;
  return changed_since(target, options.last_sync);
}

// What a pull says when a step of its swap fails.
std::string swap_step_text(const os::SwapFailure& f) {
  const std::string err = util::os_error_text(f.err);
  switch (f.step) {
    case os::SwapStep::Stash:
      return fmt::format("Stash existing world: {}", err);
    case os::SwapStep::Flush:
      return fmt::format("Flush new world: {}", err);
    case os::SwapStep::Commit:
      return fmt::format("Move new world into place: {}", err);
    case os::SwapStep::FlushParent:
      return fmt::format("Flush saves folder: {}", err);
    case os::SwapStep::Record:
      break;
  }
  return fmt::format("Write world record: {}", err);
}

// Where the pull puts the zip and whether it may keep the folder it replaces.
struct Placement {
  fs::path zip;
  fs::path saves;
  std::string folder;
  std::uint64_t limit = 0;
  const PullOptions& options;
};

// Where the old folder went when the swap kept it: its own name, or its stash name when the
// rename to that failed (named at the next scan or start).
struct Kept {
  fs::path path;
  bool named = false;
};

// Puts the verified zip in place of the world's folder: unpacked beside it, then swapped in, so
// a kill at any moment leaves the old world or the new one under its name, never a partial one
// (when the old one is kept, the old one or both). Whether the old folder is kept is decided once
// the cloud copy is unpacked, just before the swap (under the world's lock): a write into it
// while the download ran counts. `record(files_digest)` writes the world's row once the new
// folder stands and before the old one is deleted or renamed, so a kill never leaves the row a
// step behind the folder. What killed pulls left goes first. Answers where a kept copy went.
template <class Record>
Result<std::optional<Kept>> replace_folder(SyncServices& s, const instance::InstanceRecord& inst,
                                           const std::string& world_id, const Placement& at, Record&& record) {
  std::error_code ec;
  fs::create_directories(at.saves, ec);
  if (ec) return fail(CoreError::instance(fmt::format("Create saves dir: {}", util::os_error_text(ec.value()))));
  recover_known_world_folders(s, inst, world_id);
  std::optional<Kept> kept;
  const fs::path target = at.saves / at.folder;
  // Both plans share the staging name: the fill may turn the plain swap into a keeping one.
  os::FolderSwap swap = os::plan_folder_swap(target, kPullSwapNames, world_id);
  // The record of the files as unpacked; a rename moves them with their times.
  std::optional<std::string> files;
  auto replaced = os::fill_and_swap(
      swap,
      [&](const fs::path& staging) -> Result<void> {
        TORV_TRY_VOID(unpack(s, at.zip, staging, at.limit));
        if (auto digest = world_files_digest(staging)) files = std::move(*digest);
        if (keeps_local_copy(target, at.options))
          swap = os::plan_keeping_swap(target, kPullSwapNames, world_id,
                                       {kept_copy_name(s, inst), [&](const fs::path& p) {
                                          kept = Kept{p, p.parent_path() == target.parent_path()};
                                        }});
        return {};
      },
      [](os::SwapFailure f) { return CoreError::instance(swap_step_text(f)); }, [&]() { return record(files); });
  std::error_code ignored;
  fs::remove(at.zip, ignored);
  if (!replaced) return fail(std::move(replaced).error());
  if (kept && !kept->named) leave_kept_copy(s, inst, kept->path, at.folder);
  return kept;
}

// A cloud version that is this device's own last upload is what this copy started from: it is
// recorded as the row's version, and the folder (the upload, or what was played on it since) is
// left as it is. Its files stay measured against the last record the row had, so a copy played
// since still counts as changed.
Result<void> record_own_version(SyncServices& s, const std::string& world_id, const WorldDetailResponse& detail,
                                const PullOptions& options) {
  return s.db.with([&](state::Connection& c) {
    return record_world_push(c, world_id, detail.current_version, util::ascii_lower(detail.zip_sha256),
                             options.last_sync.files_digest);
  });
}

}  // namespace

Result<void> pull_world_while_locked(SyncServices& s, const std::string& token, const std::string& world_id,
                                     const instance::InstanceRecord& inst, const SyncProgressCallback& progress,
                                     const PullOptions& options) {
  // The id names the temporary zip, the stash and possibly the folder.
  if (!is_safe_world_id(world_id)) return fail(CoreError::instance(fmt::format("Invalid world id: {}", world_id)));
  report_sync_progress(progress, world_id, SyncPhase::FetchingManifest, 0, 0);
  TORV_TRY(auto detail, get_world(s.platform, token, world_id));
  if (options.only_if_newer_than && detail.current_version <= *options.only_if_newer_than) {
    report_sync_progress(progress, world_id, SyncPhase::Complete, 0, 0);
    return {};
  }
  auto [level_name, display] = manifest_names(detail.manifest);
  const std::string folder = safe_world_folder_name(level_name, world_id);
  const std::string display_name = display.value_or(folder);
  struct stat st {};
  if (options.own_upload_zip_sha256 && *options.own_upload_zip_sha256 == util::ascii_lower(detail.zip_sha256) &&
      ::lstat((saves_dir(inst) / folder).c_str(), &st) == 0) {
    TORV_TRY_VOID(record_own_version(s, world_id, detail, options));
    report_sync_progress(progress, world_id, SyncPhase::Complete, 0, 0);
    return {};
  }
  TORV_TRY_VOID(check_folder_free(s, inst, world_id, folder));
  const Placement at{pull_zip_path(s, world_id), saves_dir(inst), folder, options.max_unzip_bytes, options};
  TORV_TRY_VOID(ensure_temp_dir(s));
  remove_dead_sync_zips(s, world_id);
  TORV_TRY_VOID(download_zip(s, world_id, detail, at.zip, progress));
  report_sync_progress(progress, world_id, SyncPhase::Unzipping, 0, 0);

  const fs::path target = at.saves / folder;
  WorldRow row;
  row.id = world_id;
  row.instance_id = inst.id;
  row.folder_name = folder;
  row.display_name = display_name;
  row.cloud_version = detail.current_version;
  row.last_pushed_zip_sha256 = detail.zip_sha256;
  TORV_TRY(auto kept, replace_folder(s, inst, world_id, at, [&](std::optional<std::string> files) -> Result<void> {
             row.local_modified_at = modified_unix_secs(target / "level.dat");
             row.local_size_bytes = static_cast<std::int64_t>(folder_size_bytes(target));
             row.last_pulled_at = unix_now_secs(s.clock);
             row.synced_files_digest = std::move(files);
             return s.db.with([&](state::Connection& c) { return upsert_world(c, row); });
           }));
  const auto size = static_cast<std::uint64_t>(row.local_size_bytes);
  std::optional<std::string> message;
  if (kept)
    message = fmt::format(fmt::runtime(kept->named ? kKeptBothMessage : kKeptUnnamedMessage), folder,
                          kept->path.lexically_relative(at.saves).string());
  report_sync_progress(progress, world_id, SyncPhase::Complete, size, size, std::move(message));
  return {};
}

std::string safe_world_folder_name(const std::optional<std::string>& preferred, const std::string& fallback) {
  const std::string candidate(util::trim_unicode(preferred ? *preferred : fallback));
  if (candidate.empty()) return fallback;
  // Names with control characters would not survive as folder names either.
  const bool control = std::any_of(candidate.begin(), candidate.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (control || !os::names_one_entry_windows_style(candidate)) return fallback;
  // Stored as the folder the saves scan will see, so the scan finds this world's row again.
  return normal_world_folder_name(candidate);
}

PullOptions keeping_pull_options(const std::optional<WorldRow>& row, const instance::InstanceRecord& inst) {
  PullOptions options;
  options.keep_changed_copy = true;
  if (row && row->instance_id == inst.id) {
    options.last_sync = last_sync_of(*row);
    options.own_upload_zip_sha256 = row->last_upload_zip_sha256;
  }
  return options;
}

Result<void> pull_world_keeping_changes(SyncServices& s, const std::string& token, const std::string& world_id,
                                        const instance::InstanceRecord& inst, const SyncProgressCallback& progress) {
  TORV_TRY(const os::KeyLock held, s.world_locks.lock(world_id));
  // Read under the lock: a push that ended meanwhile has recorded what its files were.
  TORV_TRY(auto row, s.db.with([&](state::Connection& c) { return get_world_row(c, world_id); }));
  return pull_world_while_locked(s, token, world_id, inst, progress, keeping_pull_options(row, inst));
}

Result<void> pull_world(SyncServices& s, const std::string& token, const std::string& world_id,
                        const instance::InstanceRecord& inst, const SyncProgressCallback& progress,
                        const PullOptions& options) {
  TORV_TRY(const os::KeyLock held, s.world_locks.lock(world_id));
  return pull_world_while_locked(s, token, world_id, inst, progress, options);
}

}  // namespace torv::sync
