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
#include "core/os/owner.hpp"
#include "core/runtime/clock.hpp"
#include "core/sync/db.hpp"
#include "core/sync/progress.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

inline constexpr const char* kNoChangesMessage = "No changes since last push";
inline constexpr const char* kWorldNotFoundLocally = "World not found locally";
// A push whose copy started from an older cloud version than the current one.
inline constexpr const char* kChangedElsewhereMessage =
    "World \"{}\" was changed on another device; this copy was not uploaded";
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

// The world's row as it stands now (a transfer that ended while the caller waited for the
// world's lock has recorded its version); `found` itself when the row is gone or unreadable.
WorldRow current_world_row(SyncServices& s, const WorldRow& found);

}  // namespace torv::sync
