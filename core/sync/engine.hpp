#pragma once
// Moving worlds: the push of a local world as a new cloud version, the pull of the current
// cloud version into an instance, and the lease and pull before a mod launch.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/os/folder_swap.hpp"
#include "core/os/leftovers.hpp"
#include "core/runtime/clock.hpp"
#include "core/sync/db.hpp"
#include "core/sync/local.hpp"
#include "core/sync/progress.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

inline constexpr const char* kNoChangesMessage = "No changes since last push";
inline constexpr const char* kWorldNotFoundLocally = "World not found locally";
inline constexpr const char* kConflictMessage = "World \"{}\" is currently being played on another device";
inline constexpr const char* kPreLaunchSkippedLog = "[sync] pre-launch skipped: {}";
inline constexpr const char* kDeviceIdentityFailedLog = "[sync] device identity failed: {}";
inline constexpr const char* kEnumerateWorldsFailedLog = "[sync] enumerate worlds failed: {}";
inline constexpr const char* kLeaseAcquireFailedLog = "[sync] lease acquire failed: {}";
inline constexpr const char* kPreLaunchPullFailedLog = "[sync] pre-launch pull skipped/failed: {}";
// A push whose copy started from an older cloud version than the current one.
inline constexpr const char* kChangedElsewhereMessage =
    "World \"{}\" was changed on another device; this copy was not uploaded";
// The `complete` report of a pull that kept this device's copy beside the cloud's.
inline constexpr const char* kKeptBothMessage =
    "Changed on this device and on another: the cloud copy is in \"{}\", this device's copy in \"{}\"";
// The same when the kept copy could not be given its own name yet (it stands under its stash name).
inline constexpr const char* kKeptUnnamedMessage =
    "Changed on this device and on another: the cloud copy is in \"{}\", this device's copy is kept in \"{}\" and "
    "gets its own name at the next start";
// A pull whose new copy stands but whose row could not be written.
inline constexpr const char* kPulledUnrecordedMessage =
    "Pulled \"{}\", but its record could not be written ({}); it is recorded at the next start";
// The folder a copy kept beside the cloud's takes: "<folder> (conflict <date>)".
inline constexpr const char* kConflictFolderName = "{} (conflict {})";

struct ManifestModrinthMod {
  std::string project_id;
  std::string version_id;
  std::optional<std::string> sha512;
  std::optional<std::string> file_name;
};
TORV_JSON_RECORD(ManifestModrinthMod, project_id, version_id, sha512, file_name)

struct WorldManifest {
  std::string id;
  std::string display_name;
  std::string minecraft_level_name;
};
TORV_JSON_RECORD(WorldManifest, id, display_name, minecraft_level_name)

struct InstanceManifest {
  std::string mc_version;
  std::string loader;
  std::vector<ManifestModrinthMod> modrinth_mods;
  std::optional<std::string> generation_id;
  std::optional<std::string> loader_version;
  std::optional<std::int32_t> mod_version;
};
TORV_JSON_RECORD(InstanceManifest, mc_version, loader, modrinth_mods, generation_id, loader_version, mod_version)

struct UploadedFrom {
  std::string device_id;
  std::string device_label;
};
TORV_JSON_RECORD(UploadedFrom, device_id, device_label)

struct WorldUploadManifest {
  std::uint32_t schema_version = 1;
  WorldManifest world;
  InstanceManifest instance;
  UploadedFrom uploaded_from;
  std::string uploaded_at;  // RFC 3339, whole seconds, "Z"
};
TORV_JSON_RECORD(WorldUploadManifest, schema_version, world, instance, uploaded_from, uploaded_at)

WorldUploadManifest build_world_upload_manifest(const instance::InstanceRecord& inst, const WorldRow& world,
                                                const std::string& device_id, const std::string& device_label,
                                                const runtime::Clock& clock);
// The manifest as it travels: every object's keys in ascending byte order, absent values null.
json::Value manifest_value(const WorldUploadManifest& manifest);

// "<temp>/torv-sync-<id>.<owner>.zip" and "<temp>/torv-sync-pull-<id>.<owner>.zip": the process
// instance (core/os/leftovers.hpp) tells the zips of a transfer cut off by a kill from those
// of a live process sharing the folder.
std::filesystem::path push_zip_path(const SyncServices& s, const std::string& world_id);
std::filesystem::path pull_zip_path(const SyncServices& s, const std::string& world_id);
// The process instance that owns a temporary zip name (pid 0 for a name without one, from older
// versions; a bare pid from older builds), for the world `world_id` (empty: any world); none for
// other names.
std::optional<os::Owner> sync_zip_owner(std::string_view name, std::string_view world_id);
// Deletes the temporary zips of `world_id` (empty: of every world) whose process is gone.
std::size_t remove_dead_sync_zips(const SyncServices& s, std::string_view world_id);

// The staging and stash folders of a pull beside the world's folder, and the stash of a pull that
// keeps this device's copy beside the cloud's.
inline constexpr os::SwapNames kPullSwapNames{".pull-staging-", ".pull-stash-", ".pull-kept-", ".pull-record-"};
// The free name for a copy of `folder` kept beside the cloud's in the instance's saves folder:
// kConflictFolderName with the day, then " 2", " 3", ... until it is neither a folder there nor
// the folder of one of the instance's world rows (an old row would take the copy for its world).
os::KeptName conflict_folder_name(const SyncServices& s, const instance::InstanceRecord& inst);
// The same with the day given (`db` must outlive the answer).
os::KeptName conflict_folder_name(state::Database& db, std::string day, std::string instance_id);
// The name a pull gives the copy it keeps: SyncServices::kept_name when set, else
// conflict_folder_name.
os::KeptName kept_copy_name(const SyncServices& s, const instance::InstanceRecord& inst);
// Remembers a copy that a pull kept under its stash name `stash` (its rename failed), so that the
// next saves scan of the instance in this process names it (the next start names it otherwise).
void leave_kept_copy(const SyncServices& s, const instance::InstanceRecord& inst, const std::filesystem::path& stash,
                     std::string_view target);
// Gives the kept copies left under their stash name in the instance's saves folder their own
// names (conflict_folder_name with the day of their pull). Returns how many were named.
std::size_t name_kept_copies(state::Database& db, const instance::InstanceRecord& inst);
// Clears what killed pulls of `world_ids` left in the instance's saves folder: their staging
// folders are deleted, a stash becomes its world's folder again when that folder is missing and
// is deleted when the pull had committed (a kept copy then becomes a world of its own). Returns
// how many were cleared.
std::size_t recover_world_folders(const SyncServices& s, const instance::InstanceRecord& inst,
                                  std::vector<std::string> world_ids);
// recover_world_folders for `world_id` with the ids of every world the database knows: an older
// stash name "<pid>-<id>-<folder>" is split by the longest id that fits, so a world whose id
// begins like another's ("cloud", "cloud-meadow") never takes the other's stash for its own.
std::size_t recover_known_world_folders(const SyncServices& s, const instance::InstanceRecord& inst,
                                        const std::string& world_id);
// Completes the rows of pulls into the instance whose new copy stands but whose row was never
// written (a kill after the commit, a failed write) from the record beside the swap, when the
// folder's files still match it; the record goes once read. Returns how many rows were written.
std::size_t complete_pull_records(state::Database& db, const instance::InstanceRecord& inst);
// At start: the zips and world folders of every transfer a killed process left, of any world.
std::size_t sweep_sync_leftovers(const SyncServices& s);
// Creates the temporary folder, private to the user.
Result<void> ensure_temp_dir(const SyncServices& s);
// Ids that become part of a file name: [A-Za-z0-9_-]{1,128}.
bool is_safe_world_id(std::string_view id);

// Packs the world, and unless the zip equals the last pushed one, uploads and commits it as a
// new cloud version. Returns the cloud version afterwards. Takes the world's lock and reads the
// world's row again under it (`world` is what the caller read before). A cloud version newer than
// the one this copy started from (the row's) is never covered: nothing is uploaded and the push
// fails with kChangedElsewhereMessage; the next launch keeps both copies. A newer version that is
// this very zip is this device's own push whose answer was lost: it is recorded, and the push
// succeeds with it.
Result<std::optional<std::int32_t>> push_world(SyncServices& s, const std::string& token,
                                               const instance::InstanceRecord& inst, const WorldRow& world,
                                               const std::string& device_id, const std::string& device_label,
                                               const SyncProgressCallback& progress);

// Whether the cloud zip `zip_sha256` (lower case) is the last upload this device asked the
// platform to commit for `row`'s world: a version this copy started from, not another device's.
bool is_own_upload(const WorldRow& row, std::string_view zip_sha256);

// The preferred name when it is one plain folder name (trimmed, without trailing separators or
// "." parts), else the fallback unchanged.
std::string safe_world_folder_name(const std::optional<std::string>& preferred, const std::string& fallback);

struct PullOptions {
  // Pull only when the platform's current version is greater than this one.
  std::optional<std::int32_t> only_if_newer_than;
  // Keep a folder that stands where the cloud copy goes when it changed since `last_sync`
  // (changed_since; an empty record: always): it becomes a world of its own under
  // conflict_folder_name, and the `complete` report names it.
  bool keep_changed_copy = false;
  LastSync last_sync;
  // The digest of this device's last upload of the world into this instance
  // (WorldRow::last_upload_zip_sha256): a cloud version carrying it is what this copy started
  // from, so it is recorded as the row's version and the folder is left as it is.
  std::optional<std::string> own_upload_zip_sha256;
  // Unpacking stops past this many bytes.
  std::uint64_t max_unzip_bytes = 64ULL << 30;
};

// Downloads the current cloud version, verifies it, and replaces the world's folder in the
// instance (the old folder kept aside until the new one is complete). Takes the world's lock.
Result<void> pull_world(SyncServices& s, const std::string& token, const std::string& world_id,
                        const instance::InstanceRecord& inst, const SyncProgressCallback& progress,
                        const PullOptions& options = {});

// The options of a pull that keeps a copy changed since the row's last pull or push. A row of
// another instance (or none) tells nothing of the folder in `inst`: a copy there is always kept.
PullOptions keeping_pull_options(const std::optional<WorldRow>& row, const instance::InstanceRecord& inst);

// The pull a person asks for (pull_cloud_world and its route): the platform's current version,
// and a copy played here since its last pull or push kept beside it as before a launch. The
// world's row is read under the world's lock.
Result<void> pull_world_keeping_changes(SyncServices& s, const std::string& token, const std::string& world_id,
                                        const instance::InstanceRecord& inst, const SyncProgressCallback& progress);

// The world's row as it stands now (a transfer that ended while the caller waited for the
// world's lock has recorded its version); `found` itself when the row is gone or unreadable.
WorldRow current_world_row(SyncServices& s, const WorldRow& found);

// The same for a caller that holds the world's lock already.
Result<void> pull_world_while_locked(SyncServices& s, const std::string& token, const std::string& world_id,
                                     const instance::InstanceRecord& inst, const SyncProgressCallback& progress,
                                     const PullOptions& options = {});

// Before a mod launch: lease the instance's newest world and bring in its cloud copy when that is
// newer than this device's; a copy changed here since its last sync is kept beside the cloud's,
// for the newest world and for every other synced world changed here (a push refused because the
// cloud had moved on leaves one). Only a lease held elsewhere fails (and raises the conflict
// event).
Result<void> sync_worlds_before_launch(SyncServices& s, const std::function<Result<std::string>()>& token,
                                       const instance::InstanceRecord& inst);

}  // namespace torv::sync
