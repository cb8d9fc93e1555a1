#pragma once
// Managed Java runtimes: the `java_installation` rows, finding one for a game version, and
// installing an Eclipse Adoptium runtime when none is usable.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/net/http_client.hpp"
#include "core/os/key_lock.hpp"
#include "core/state/db.hpp"

namespace torv::download {
class DownloadManager;
}

namespace torv::jre {

struct JavaInstallation {
  std::string id;
  std::uint32_t major_version = 0;
  std::string full_version;
  std::string vendor;
  std::string arch;
  std::string os;
  std::string install_path;
  std::string java_executable;
};
TORV_JSON_RECORD(JavaInstallation, id, major_version, full_version, vendor, arch, os, install_path, java_executable)

// Every row, major version descending.
Result<std::vector<JavaInstallation>> select_java_installations(state::Connection& c);
// The row with the smallest major version not below `major` (the first row on ties), or none.
Result<std::optional<JavaInstallation>> find_java_installation(state::Connection& c, std::uint32_t major);
// The installation when its executable still exists, else none.
std::optional<JavaInstallation> keep_java_install_if_present(std::optional<JavaInstallation> inst);

struct AdoptiumConfig {
  std::string base_url;  // e.g. https://api.adoptium.net
  std::string os = "linux";
  std::string arch = "x64";
};

// One lock per Java major, held by this process or another on the same data folder: two
// launches that need the same new runtime install it once, and neither removes the runtime the
// other has just put in place.
inline os::KeyLocks java_install_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "java");
}

// Downloads the newest Adoptium JRE of `major` (checksum verified), unpacks it beside its folder
// under `java_dir`, runs its `bin/java -version` as the game's Java is run (jre::run_java, bounded
// by `version_timeout`, the launch preflight's bound), swaps it in and records it, holding the
// major's lock of `locks`. A runtime that does not start (a non-zero exit, no answer in time) is
// discarded and nothing is recorded. The database lock is held only for the final insert.
Result<JavaInstallation> install_java(const download::DownloadManager& dl, state::Database& db,
                                      const std::filesystem::path& java_dir, std::uint32_t major,
                                      const AdoptiumConfig& cfg, const os::KeyLocks& locks,
                                      std::chrono::milliseconds version_timeout);

// The same for a caller that holds the major's lock already.
Result<JavaInstallation> install_java_while_locked(const download::DownloadManager& dl, state::Database& db,
                                                   const std::filesystem::path& java_dir, std::uint32_t major,
                                                   const AdoptiumConfig& cfg,
                                                   std::chrono::milliseconds version_timeout);

// What installs cut off by a kill left in `java_dir` (a runtime-sized staging folder or archive, a
// runtime moved aside) is cleared: a runtime moved aside goes back when its folder is missing.
// Runs before every install and at start. Returns how many were cleared.
std::size_t sweep_java_leftovers(const std::filesystem::path& java_dir);

// Settles the runtimes that installs put in place but never recorded (a kill between the swap and
// the row, a row write that failed), each under its major's lock of `locks`: one with its
// `bin/java` is recorded without being run (it answered `-version` before its swap committed),
// one whose `bin/java` is gone is removed. A major whose lock keeps out only this process's
// threads (a file system that cannot lock) is left as it is: another process may be installing
// it. Installs settle their own major the same way; this is the look at start, after
// sweep_java_leftovers. Returns how many were settled.
std::size_t settle_unrecorded_java(state::Database& db, const std::filesystem::path& java_dir,
                                   const os::KeyLocks& locks);

// The Java executable for a game version: a recorded runtime of a sufficient major whose
// executable exists, else a freshly installed one of the required major (under its lock).
Result<std::string> ensure_java_for_minecraft(const download::DownloadManager& dl, state::Database& db,
                                              const std::filesystem::path& java_dir,
                                              const std::string& minecraft_version, const AdoptiumConfig& cfg,
                                              const os::KeyLocks& locks, std::chrono::milliseconds version_timeout);

}  // namespace torv::jre
