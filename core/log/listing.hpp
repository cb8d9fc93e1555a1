#pragma once
// The log files and crash reports a game (and a test run's server) left under one game folder
// tree, as one flat list, newest first. One snapshot; nothing is watched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"

namespace torv::state {
class Database;
}

namespace torv::log {

struct LogFileEntry {
  std::string path;  // the scanned folder joined with the file name
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // whole Unix seconds of the last write; 0 before 1970
  bool is_crash_report = false;
  bool operator==(const LogFileEntry&) const = default;
};
TORV_JSON_RECORD(LogFileEntry, path, name, size, modified, is_crash_report)

// The folders scanned under a root, in scanning order, with the flag their files carry.
struct LogFolder {
  const char* relative;
  bool is_crash_report;
};
inline constexpr LogFolder kLogFolders[] = {
    {".minecraft/logs", false},
    {".minecraft/crash-reports", true},
    {"server/logs", false},
};

// The resolved form of a log folder when it exists and resolves (symbolic links followed)
// strictly inside the data directory; none otherwise. The reader opens files only in such
// folders (known_log_folders), and the listing shows only their files, so that every listed
// file can be read.
std::optional<std::filesystem::path> resolve_log_folder(const std::filesystem::path& folder,
                                                        const std::filesystem::path& data_dir);

// Lists the regular files of the three folders under `root`, sorted by `modified`, newest
// first (stable: equal times keep folder order, then enumeration order). A missing folder, and
// one that resolves outside `data_dir`, is skipped; an enumeration or metadata failure fails
// the whole listing.
Result<std::vector<LogFileEntry>> list_log_files(const std::filesystem::path& root,
                                                 const std::filesystem::path& data_dir);

// Appends the regular files of one folder (directories and symbolic links are skipped,
// subfolders never entered).
Result<void> scan_log_dir(const std::filesystem::path& dir, bool is_crash_report, std::vector<LogFileEntry>& out);

// ---- where a profile's or an instance's logs are -------------------------------------------

inline constexpr const char* kInstanceNotFound = "Instance {} not found";
inline constexpr const char* kProfileNotFound = "Profile {} not found";

// The stored `instance_dir` of the first instance row (most recently updated first) whose id
// equals `id` byte for byte; none when there is no such row. Reads the rows itself until the
// instance table has a store of its own.
Result<std::optional<std::filesystem::path>> find_instance_dir(state::Database& db, std::string_view id);
// The `game_dir` of the profile with this id (get_profile); none when there is no such profile.
Result<std::optional<std::filesystem::path>> find_profile_game_dir(state::Database& db, std::string_view id);
// The listing root of a profile: the parent folder of its game directory, or the game
// directory itself when it has no parent (a root).
std::filesystem::path profile_log_root(const std::filesystem::path& game_dir);

// The listing of an instance's `instance_dir` as stored (no parent taken). Failure: a database
// or listing error, or "Instance {} not found" with the id.
Result<std::vector<LogFileEntry>> list_instance_log_files(state::Database& db, const std::filesystem::path& data_dir,
                                                          std::string_view id);

// Every log and crash-report folder of every profile and instance that exists and resolves
// (symbolic links followed) inside the resolved data directory, in resolved form.
Result<std::vector<std::filesystem::path>> known_log_folders(state::Database& db,
                                                             const std::filesystem::path& data_dir);

}  // namespace torv::log
