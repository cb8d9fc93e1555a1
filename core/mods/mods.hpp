#pragma once
// The mods of a profile, behind both doors (IPC commands and local-API routes): the guards every
// change starts with, catalogue installs with their dependencies, the managed and local lists,
// enabling and disabling, removal, import of local JARs, the update check and updates.
//
// Failures display as the caller answers with them: a lower core error as it is, or the
// operation's own message (a Mods error, shown without prefix). The database lock is taken only around single store
// calls, never across a catalogue request, file work or an event; file work runs on the blocking pool one step at a
// time. Every successful change ends with "profile-mods-changed".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/mods/client.hpp"
#include "core/mods/store.hpp"
#include "core/os/files.hpp"
#include "core/os/key_lock.hpp"
#include "core/profile/store.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"

namespace torv::mods {

inline constexpr const char* kModInstallProgressEvent = "mod-install-progress";

inline constexpr const char* kStopBeforeChangingMods = "Stop this instance before changing mods.";
inline constexpr const char* kInvalidModrinthFileName = "Invalid Modrinth file name";
inline constexpr const char* kInvalidLocalModFileName = "Invalid local mod file name.";
inline constexpr const char* kLocalModsMustBeJars = "Local mods must be .jar files.";
inline constexpr const char* kLocalModNameNotUtf8 = "Local mod file name is not valid UTF-8.";
inline constexpr const char* kReadLocalModMetadata = "Read local mod metadata: {}";
inline constexpr const char* kLocalModNotAFile = "Local mod path is not a file.";
inline constexpr const char* kManagedByModrinth = "This mod is managed by Modrinth, not as a local file.";

inline constexpr const char* kNoRuntimeJar = "No downloadable runtime JAR found for this Modrinth version.";
inline constexpr const char* kCreateModsDir = "Create mods directory: {}";
inline constexpr const char* kLocalModCollision =
    "A local mod named {} is already in this instance. Remove or rename it before installing the Modrinth version.";
inline constexpr const char* kRenameModFile = "Rename mod file: {}";
inline constexpr const char* kInstalledModNotLoaded = "Installed mod could not be loaded.";
inline constexpr std::size_t MAX_DEPENDENCY_INSTALLS = 16;
inline constexpr const char* kDependencyChainExceeded = "Dependency chain exceeded {}; stopping";
inline constexpr const char* kDependencyResolveFailed = "Dependency resolve failed: {}";
inline constexpr const char* kDependencyInstallFailed = "Dependency install failed for {}: {}";
inline constexpr const char* kDependencyBeyondLimit =
    "Not installed: one install adds at most {} required dependencies";

inline constexpr const char* kReadModsDir = "Read mods directory: {}";
inline constexpr const char* kReadModsDirEntry = "Read mods directory entry: {}";
inline constexpr const char* kInstalledModNotFound = "Installed mod not found.";
inline constexpr const char* kInvalidModFilePath = "Invalid mod file path.";
inline constexpr const char* kModFileMissing = "Mod file is missing on disk. Remove it from the list and reinstall.";
inline constexpr const char* kLocalModMissing = "The local mod file is missing from this instance.";
inline constexpr const char* kModFileExists = "A mod file named {} already exists in this instance.";
inline constexpr const char* kRenameLocalModFile = "Rename local mod file: {}";
inline constexpr const char* kRemoveModFile = "Remove mod file: {}";
inline constexpr const char* kRemoveLocalModFile = "Remove local mod file: {}";

inline constexpr const char* kChooseAtLeastOne = "Choose at least one mod JAR to add.";
inline constexpr const char* kReadSource = "Read {}: {}";
inline constexpr const char* kSourceNotAFile = "{} is not a file.";
inline constexpr const char* kUnsupportedFileName = "{} has an unsupported file name.";
inline constexpr const char* kChooseEnabledJar = "Choose the enabled .jar file for {}.";
inline constexpr const char* kAlreadyInstalled = "A mod named {} is already installed in this instance.";
inline constexpr const char* kSelectedTwice = "{} was selected more than once.";
inline constexpr const char* kCopyFailed = "Copy {}: {}";
inline constexpr const char* kFlushCopyFailed = "Flush copy of {}: {}";
inline constexpr const char* kAddFailed = "Add {} to this instance: {}";
inline constexpr const char* kImportTempName = ".torv-import-{}-{}-{}.part";

// Deletes the import copies that imports cut off by a kill left in the mods folders of these game
// folders (the start-up sweep). Returns how many went.
std::size_t sweep_import_leftovers(const std::vector<std::filesystem::path>& game_dirs);

inline constexpr const char* kUpdateFailedLog = "Update {} failed: {}";

// One lock per profile around everything that writes its mods folder (installs with their
// dependencies, updates, toggles, removals, imports, an experience's new revision), held by this
// process or another on the same data folder.
inline os::KeyLocks profile_mods_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "profile-mods");
}

// What the operations use of the application.
struct ModServices {
  state::Database& db;
  run::RunRegistry& runs;
  runtime::EventSink& events;
  const net::HttpClient& http;
  std::string api_base;  // the catalogue's API root (modrinth_api_base)
  // profile_mods_locks of the data folder; each change holds its profile's from its guard on.
  os::KeyLocks profile_mods;
  // Blocking pool for file work; null runs it on the caller's thread.
  runtime::Runtime* rt = nullptr;
  const runtime::Clock* clock = &runtime::system_clock();
  download::DownloadTimings download_timings{};
  // Runs between the import's checks and its link pass (tests put a file in the way here).
  std::function<void()> before_import_links;
  // Writes the import's copies (null: os::write_all); tests make it fail as a full disk does.
  os::WriteAll import_write;

  ModrinthApi api() const {
    return ModrinthApi{http.with_low_speed_window(download_timings.request_low_speed_window), api_base};
  }
};

// ---- records ----------------------------------------------------------------------------

struct LocalModFile {
  std::string id;
  std::string profile_id;
  std::string name;
  std::string file_name;
  std::string file_path;
  std::uint64_t file_size = 0;
  bool enabled = true;
  std::string source = "local";
};
TORV_JSON_RECORD(LocalModFile, id, profile_id, name, file_name, file_path, file_size, enabled, source)

struct ModInstallProgress {
  std::string profile_id;
  std::string project_id;
  std::string name;
  std::string stage;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
};
TORV_JSON_RECORD(ModInstallProgress, profile_id, project_id, name, stage, bytes_done, bytes_total)

// A required dependency the install could not resolve or install. `project_id` is null for a
// dependency that names only a version which could not be fetched; `name` is the project's
// title when the catalogue gave it, else its id (or the version's).
struct FailedDependency {
  std::optional<std::string> project_id;
  std::string name;
  std::string error;
};
TORV_JSON_RECORD(FailedDependency, project_id, name, error)

// `dependency_names` in the order the dependencies were installed: each after what it requires,
// so all of them before the requested project.
struct ModInstallResult {
  ProfileModrinthMod installed;
  std::vector<std::string> dependency_names;
  std::vector<FailedDependency> failed_dependencies;
};
TORV_JSON_RECORD(ModInstallResult, installed, dependency_names, failed_dependencies)

struct ModUpdate {
  std::string project_id;
  std::string name;
  std::string installed_version_number;
  std::string latest_version_id;
  std::string latest_version_number;
};
TORV_JSON_RECORD(ModUpdate, project_id, name, installed_version_number, latest_version_id, latest_version_number)

struct ModUpdateAllResult {
  std::vector<std::string> updated;
  std::vector<std::string> failed;
};
TORV_JSON_RECORD(ModUpdateAllResult, updated, failed)

// A local mod name read: the name without ".disabled" and whether the file is enabled.
struct LocalModName {
  std::string enabled_name;
  bool enabled = true;
};

// ---- guards and local files ---------------------------------------------------------------

Result<profile::Profile> load_profile(ModServices& s, std::string_view profile_id);
// Refused while a game process of the profile is registered (running or stopping); a launch
// still preparing has no process yet and does not count.
Result<void> ensure_profile_stopped(ModServices& s, std::string_view profile_id);
// The profile and the catalogue's name for its loader; vanilla is refused.
Result<std::pair<profile::Profile, std::string>> load_mod_target_profile(ModServices& s, std::string_view profile_id);
// One plain file name: not empty, not "." or "..", no "/" or "\", no NUL or control character
// (a NUL would cut the path short at the system call), no drive prefix. Download error otherwise.
Result<std::string> validate_modrinth_file_name(std::string_view name);
Result<LocalModName> validate_local_mod_file(std::string_view name);
Result<LocalModFile> read_local_mod(ModServices& s, std::string_view profile_id, const std::filesystem::path& path);
Result<void> ensure_not_managed(ModServices& s, std::string_view profile_id, std::string_view file_name);
// Removes each file in turn, ignoring every failure.
void discard_files(ModServices& s, const std::vector<std::filesystem::path>& paths);

// ---- install ------------------------------------------------------------------------------

// The progress callback of one JAR download: "downloading" events at most every 150 ms, except
// the one that reaches the total. The worker reports the total twice (after the last chunk and
// once the file is in place); the second report of the same count sends nothing, so a quick
// download shows one event. Copies share one last-sent time.
class ModDownloadProgress {
 public:
  ModDownloadProgress(runtime::EventSink& events, const runtime::Clock& clock, std::string profile_id,
                      std::string project_id, std::string name, std::uint64_t default_total,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(150));
  void operator()(std::uint64_t bytes_done, std::optional<std::uint64_t> total) const;

 private:
  runtime::EventSink* events_;
  const runtime::Clock* clock_;
  std::string profile_id_;
  std::string project_id_;
  std::string name_;
  std::chrono::system_clock::time_point made_;
  std::shared_ptr<std::atomic<std::int64_t>> last_sent_ms_;
  // The count of the last event sent when it reached the total, else -1.
  std::shared_ptr<std::atomic<std::int64_t>> last_complete_;
  std::uint64_t default_total_;
  std::int64_t interval_ms_;
};

// Downloads the chosen version's runtime JAR into the profile's mods folder and records it,
// keeping the enabled state of a recorded project and removing its previous file. `project`,
// when given and of the version's project, spares looking the project up again.
Result<ProfileModrinthMod> install_modrinth_version(ModServices& s, const profile::Profile& profile,
                                                    const ModrinthVersion& version,
                                                    const ModrinthProject* project = nullptr);
// The project's version chosen, its required dependencies walked depth first and installed
// each after what it requires, the project itself last: a kill part way leaves libraries
// without their mod, never a mod without its libraries. A dependency that cannot be resolved
// or installed does not fail the call; the answer names it.
Result<ModInstallResult> install_modrinth_mod_with_dependencies(ModServices& s, std::string_view profile_id,
                                                                std::string_view project_id);
// Both doors of an install (and of a single update): the running guard, the install, the event.
Result<ModInstallResult> install_modrinth_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& project_id);

// ---- lists --------------------------------------------------------------------------------

Result<std::vector<ProfileModrinthMod>> list_profile_mods(ModServices& s, std::string_view profile_id);
Result<std::vector<LocalModFile>> list_local_profile_mods(ModServices& s, std::string_view profile_id);

// ---- changes ------------------------------------------------------------------------------

Result<ProfileModrinthMod> toggle_profile_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& project_id);
Result<LocalModFile> toggle_local_profile_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& file_name);
Result<void> remove_profile_mod(ModServices& s, const std::string& profile_id, const std::string& project_id);
Result<void> remove_local_profile_mod(ModServices& s, const std::string& profile_id, const std::string& file_name);
// All sources checked before anything is copied; copies staged under temporary names and
// linked into place, so an import adds all files or none.
Result<std::vector<LocalModFile>> import_local_profile_mods(ModServices& s, const std::string& profile_id,
                                                            const std::vector<std::string>& source_paths);

// ---- updates ------------------------------------------------------------------------------

// The offered version per row with a digest, when it differs from the installed one.
std::vector<ModUpdate> collect_mod_updates(const std::vector<ProfileModrinthMod>& rows,
                                           const std::map<std::string, ModrinthVersion>& offered);
Result<std::vector<ModUpdate>> check_modrinth_updates(ModServices& s, std::string_view profile_id);
Result<ModUpdateAllResult> update_all_profile_mods(ModServices& s, const std::string& profile_id);

// Sends "profile-mods-changed" for the profile.
void emit_profile_mods_changed(ModServices& s, std::string_view profile_id);

namespace detail {
// Runs `fn` (returning Result<T>, its error the system's text) on the blocking pool; a task
// that cannot complete answers "background task failed" as a mods failure.
template <class F>
auto on_blocking(ModServices& s, F&& fn) -> decltype(fn()) {
  return runtime::run_blocking_or_fail(s.rt, std::forward<F>(fn), CoreError::mods(runtime::kBackgroundTaskFailed));
}
// Unicode-safe text of a path.
std::string path_text(const std::filesystem::path& p);
// Whether the path's metadata (links followed) can be read.
bool exists_followed(const std::filesystem::path& p);
// The entry names of a folder in the order the system gives them ("Read mods directory: {}",
// "Read mods directory entry: {}"); an empty list for a missing folder when `missing_is_empty`.
Result<std::vector<std::string>> folder_names(ModServices& s, const std::filesystem::path& dir, bool missing_is_empty);
// The profile's mods folder.
std::filesystem::path mods_dir(const profile::Profile& p);
// Creates the mods folder `dir` on the blocking pool ("Create mods directory: {}").
Result<void> create_mods_dir(ModServices& s, const std::filesystem::path& dir);
}  // namespace detail

}  // namespace torv::mods
