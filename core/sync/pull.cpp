#include "core/sync/pull.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/download/fetch_file.hpp"
#include "core/json/write.hpp"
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

// What a pull writes beside its swap before the commit rename: the world's row as the pull is
// about to record it, with the record of the files as unpacked. A kill between the commit and the
// row, or a row write that fails, leaves it, and the row is completed from it later.
struct PulledRecord {
  std::string world_id;
  std::string instance_id;
  std::string folder_name;
  std::string display_name;
  std::int32_t cloud_version = 0;
  std::string zip_sha256;
  std::optional<std::string> files_digest;
  std::int64_t pulled_at = 0;
};
TORV_JSON_RECORD(PulledRecord, world_id, instance_id, folder_name, display_name, cloud_version, zip_sha256,
                 files_digest, pulled_at)

// The world's row a pull records for the folder `dir`: its time and size as they are now.
WorldRow pulled_row(const PulledRecord& r, const fs::path& dir) {
  WorldRow row;
  row.id = r.world_id;
  row.instance_id = r.instance_id;
  row.folder_name = r.folder_name;
  row.display_name = r.display_name;
  row.local_modified_at = modified_unix_secs(dir / "level.dat");
  row.local_size_bytes = static_cast<std::int64_t>(folder_size_bytes(dir));
  row.cloud_version = r.cloud_version;
  row.last_pulled_at = r.pulled_at;
  row.last_pushed_zip_sha256 = r.zip_sha256;
  row.synced_files_digest = r.files_digest;
  return row;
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
                                           const std::string& world_id, const Placement& at, PulledRecord& pulled,
                                           Record&& record) {
  std::error_code ec;
  fs::create_directories(at.saves, ec);
  if (ec) return fail(CoreError::instance(fmt::format("Create saves dir: {}", util::os_error_text(ec.value()))));
  recover_known_world_folders(s, inst, world_id);
  std::optional<Kept> kept;
  const fs::path target = at.saves / at.folder;
  // Both plans share the staging name: the fill may turn the plain swap into a keeping one.
  os::FolderSwap swap = os::plan_folder_swap(target, kPullSwapNames, world_id);
  swap.flush = s.swap_flush;
  swap.rename = s.swap_rename;
  // The record of the files as unpacked; a rename moves them with their times.
  std::optional<std::string> files;
  // Asked once the unpacked copy is flushed, just before the renames: the keep decision is taken
  // here, so a write into the player's copy while the cloud's was downloaded or unpacked counts.
  // Only the stash and what becomes of the old folder change (the record's name is the same).
  swap.record_bytes = [&]() {
    if (keeps_local_copy(target, at.options)) {
      auto keeping = os::plan_keeping_swap(target, kPullSwapNames, world_id,
                                           {kept_copy_name(s, inst), [&](const fs::path& p) {
                                              kept = Kept{p, p.parent_path() == target.parent_path()};
                                            }});
      swap.stash = std::move(keeping.stash);
      swap.keep_old = std::move(keeping.keep_old);
    }
    pulled.files_digest = files;
    return json::dump(json::to_json(pulled));
  };
  auto replaced = os::fill_and_swap(
      swap,
      [&](const fs::path& staging) -> Result<void> {
        TORV_TRY_VOID(unpack(s, at.zip, staging, at.limit));
        if (auto digest = world_files_digest(staging)) files = std::move(*digest);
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
                                     const instance::InstanceRecord& inst, const os::KeyLock& held,
                                     const SyncProgressCallback& progress, const PullOptions& options) {
  // The id names the temporary zip, the stash and possibly the folder.
  if (!is_safe_world_id(world_id)) return fail(CoreError::instance(fmt::format("Invalid world id: {}", world_id)));
  complete_pull_records(s.db, inst, held, world_id);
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
  PulledRecord pulled{world_id, inst.id, folder, display_name, detail.current_version, detail.zip_sha256, {}, 0};
  pulled.pulled_at = unix_now_secs(s.clock);
  WorldRow row;
  TORV_TRY(
      auto kept, replace_folder(s, inst, world_id, at, pulled, [&](std::optional<std::string>) -> Result<void> {
        row = pulled_row(pulled, target);
        auto written = s.db.with([&](state::Connection& c) { return upsert_world(c, row); });
        // The new copy stands and the record beside it stays: the row is completed from it
        // at the next start (or scan, or pull), so this copy is never taken for another's.
        if (!written)
          return fail(CoreError::instance(fmt::format(kPulledUnrecordedMessage, folder, written.error().display())));
        return {};
      }));
  const auto size = static_cast<std::uint64_t>(row.local_size_bytes);
  std::optional<std::string> message;
  if (kept) {
    const std::string where = kept->path.lexically_relative(at.saves).string();
    message =
        kept->named ? fmt::format(kKeptBothMessage, folder, where) : fmt::format(kKeptUnnamedMessage, folder, where);
  }
  report_sync_progress(progress, world_id, SyncPhase::Complete, size, size, std::move(message));
  return {};
}

namespace {

std::size_t complete_records(state::Database& db, const instance::InstanceRecord& inst, const os::StashTarget& ended) {
  const fs::path saves = saves_dir(inst);
  std::size_t completed = 0;
  for (const auto& found : os::swap_records(saves, kPullSwapNames, os::StashTarget::any_key(), ended)) {
    auto pulled = json::read_text<PulledRecord>(found.bytes);
    if (pulled && pulled->instance_id == inst.id && is_safe_world_id(pulled->world_id)) {
      const fs::path dir = saves / pulled->folder_name;
      auto now = world_files_digest(dir);
      // Only a folder still as the pull left it is what the record tells; one changed since is
      // left with the row it has (a later pull keeps it beside the cloud's, nothing is lost).
      if (pulled->files_digest && now && *now == *pulled->files_digest) {
        auto written = db.with([&](state::Connection& c) -> Result<void> {
          TORV_TRY(auto current, get_world_row(c, pulled->world_id));
          // A row that has moved past this version since is not taken back.
          if (current && current->cloud_version && *current->cloud_version >= pulled->cloud_version) return {};
          return upsert_world(c, pulled_row(*pulled, dir));
        });
        if (!written) continue;  // asked again at the next look
        ++completed;
      }
    }
    (void)os::confirm_swap_record(found);
  }
  return completed;
}

}  // namespace

std::size_t complete_pull_records(state::Database& db, const instance::InstanceRecord& inst) {
  return complete_records(db, inst, os::StashTarget());
}

std::size_t complete_pull_records(state::Database& db, const instance::InstanceRecord& inst, const os::KeyLock& held,
                                  const std::string& world_id) {
  // Pull swaps run under the world's lock only, so where it keeps other processes out no pull of
  // the world is inside its swap.
  return complete_records(db, inst, held.across_processes() ? os::StashTarget::by_keys({world_id}) : os::StashTarget());
}

std::string safe_world_folder_name(const std::optional<std::string>& preferred, const std::string& fallback) {
  const std::string candidate(util::trim_unicode(preferred ? *preferred : fallback));
  if (candidate.empty()) return fallback;
  // Names with control characters would not survive as folder names either.
  const bool control = std::any_of(candidate.begin(), candidate.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (control || !os::names_one_entry_windows_style(candidate)) return fallback;
  // Stored as the folder the saves scan will see, so the scan finds this world's row again. A name
  // that reads as one of the pull's own would be hidden from the scan and cleared as a leftover.
  std::string folder = normal_world_folder_name(candidate);
  return os::is_swap_name(folder, kPullSwapNames) ? fallback : folder;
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
  // Read under the lock: a push that ended meanwhile has recorded what its files were, and a pull
  // whose row was never written is recorded first.
  complete_pull_records(s.db, inst, held, world_id);
  TORV_TRY(auto row, s.db.with([&](state::Connection& c) { return get_world_row(c, world_id); }));
  return pull_world_while_locked(s, token, world_id, inst, held, progress, keeping_pull_options(row, inst));
}

Result<void> pull_world(SyncServices& s, const std::string& token, const std::string& world_id,
                        const instance::InstanceRecord& inst, const SyncProgressCallback& progress,
                        const PullOptions& options) {
  TORV_TRY(const os::KeyLock held, s.world_locks.lock(world_id));
  return pull_world_while_locked(s, token, world_id, inst, held, progress, options);
}

namespace {

std::size_t recover_pulls(const SyncServices& s, const instance::InstanceRecord& inst,
                          const os::StashTarget& target_of) {
  const auto done = os::recover_folder_swaps(saves_dir(inst), kPullSwapNames, target_of, conflict_folder_name(s, inst));
  return done.staging_removed + done.stashes_restored + done.stashes_kept;
}

}  // namespace

std::size_t recover_world_folders(const SyncServices& s, const instance::InstanceRecord& inst,
                                  std::vector<std::string> world_ids) {
  return recover_pulls(s, inst, os::StashTarget::by_keys(std::move(world_ids)));
}

std::size_t recover_known_world_folders(const SyncServices& s, const instance::InstanceRecord& inst,
                                        const std::string& world_id) {
  auto ids = s.db.with([&](state::Connection& c) { return c.query_all<std::string>("SELECT id FROM world"); });
  // Without the ids an older stash name cannot be split safely: the next start tries again.
  if (!ids) return 0;
  if (std::find(ids->begin(), ids->end(), world_id) == ids->end()) ids->push_back(world_id);
  return recover_world_folders(s, inst, std::move(*ids));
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
  // commits); the ids split older stash names. The records go first: a start killed while it
  // deleted a committed pull's old copy leaves that copy under the pull's staging name, beside
  // which the recovery would take the record for one of a pull that never committed.
  for (const auto& inst : found->first) {
    complete_pull_records(s.db, inst);
    swept += recover_pulls(s, inst, os::StashTarget::any_key(found->second));
  }
  return swept;
}

}  // namespace torv::sync
