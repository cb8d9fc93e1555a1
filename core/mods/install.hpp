#pragma once
// Catalogue installs: one version's runtime JAR downloaded into the profile's mods folder and
// recorded, with its required dependencies before it, and the progress events on the way.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/mods/records.hpp"
#include "core/mods/services.hpp"
#include "core/mods/store.hpp"
#include "core/profile/store.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"

namespace torv::mods {

inline constexpr const char* kModInstallProgressEvent = "mod-install-progress";

inline constexpr const char* kNoRuntimeJar = "No downloadable runtime JAR found for this Modrinth version.";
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

}  // namespace torv::mods
