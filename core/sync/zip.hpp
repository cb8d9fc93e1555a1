#pragma once
// World zips: a world folder packed with its region files stored, a world zip unpacked with the
// world's words for failures, and the temporary zips push and pull write, named by their owner.
// Blocking file work; failures are Instance errors.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/archive/folder_zip.hpp"
#include "core/error.hpp"
#include "core/os/owner.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

// One entry per regular file under `world_dir` (links followed, a folder already on the walk's
// path not entered again), sorted by path component by component; ".mca" files stored, the rest
// deflated.
Result<archive::PackedZip> zip_world_folder(const std::filesystem::path& world_dir,
                                            const std::filesystem::path& zip_path);

// archive::unzip_to_folder with the world's words ("Read world zip: {}", ...).
Result<void> unzip_to_folder(const std::filesystem::path& zip_path, const std::filesystem::path& target,
                             std::uint64_t max_bytes = archive::kDefaultUnzipLimitBytes);

// Creates the temporary zips' folder (SyncServices::temp_dir), private to the user.
Result<void> ensure_temp_dir(const SyncServices& s);
// Ids that become part of a file name: [A-Za-z0-9_-]{1,128}.
bool is_safe_world_id(std::string_view id);
// "<temp>/torv-sync-<id>.<owner>.zip" and "<temp>/torv-sync-pull-<id>.<owner>.zip": the process
// instance (core/os/owner.hpp) tells the zips of a transfer cut off by a kill from those
// of a live process sharing the folder.
std::filesystem::path push_zip_path(const SyncServices& s, const std::string& world_id);
std::filesystem::path pull_zip_path(const SyncServices& s, const std::string& world_id);
// The process instance that owns a temporary zip name (pid 0 for a name without one, from older
// versions; a bare pid from older builds), for the world `world_id` (empty: any world); none for
// other names.
std::optional<os::Owner> sync_zip_owner(std::string_view name, std::string_view world_id);
// Deletes the temporary zips of `world_id` (empty: of every world) whose process is gone.
std::size_t remove_dead_sync_zips(const SyncServices& s, std::string_view world_id);

}  // namespace torv::sync
