#pragma once
// The pull of the current cloud version of a world into an instance: the folder replaced whole,
// a copy changed on this device kept beside the cloud's; what pulls cut off by a kill left is
// cleared and their rows completed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/os/key_lock.hpp"
#include "core/state/db.hpp"
#include "core/sync/db.hpp"
#include "core/sync/local.hpp"
#include "core/sync/progress.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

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

// The same for a caller that holds the world's lock already (`held`).
Result<void> pull_world_while_locked(SyncServices& s, const std::string& token, const std::string& world_id,
                                     const instance::InstanceRecord& inst, const os::KeyLock& held,
                                     const SyncProgressCallback& progress, const PullOptions& options = {});

// Completes the rows of pulls into the instance whose new copy stands but whose row was never
// written (a kill after the commit, a failed write) from the record beside the swap, when the
// folder's files still match it, whatever else lies beside the folder; the record goes once read.
// Only the records of pulls whose makers are gone (or of this process) are read. Returns how many
// rows were written.
std::size_t complete_pull_records(state::Database& db, const instance::InstanceRecord& inst);
// The same for a caller that holds `world_id`'s lock (`held`): where that lock keeps other
// processes out, every pull of the world has ended, so its records are read whoever made them (a
// pull killed just after its commit still reads as running for a moment once its lock is free).
// Whatever is planned from the world's row reads it after this.
std::size_t complete_pull_records(state::Database& db, const instance::InstanceRecord& inst, const os::KeyLock& held,
                                  const std::string& world_id);

// The preferred name when it is one plain folder name (trimmed, without trailing separators or
// "." parts) that does not read as a name of the pull's swap, else the fallback unchanged.
std::string safe_world_folder_name(const std::optional<std::string>& preferred, const std::string& fallback);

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
// At start: the zips and world folders of every transfer a killed process left, of any world.
std::size_t sweep_sync_leftovers(const SyncServices& s);

}  // namespace torv::sync
