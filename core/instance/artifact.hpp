#pragma once
// Generated-mod JAR files: the version a file name carries ("mymod-v7.jar" -> 7), the prefix
// all versions of one mod share ("mymod-v"), installing a JAR into an instance's client mods
// folder and copying it into the instance's test-server JAR folders, with the mod's older JARs
// removed in each place. Failures are plain texts that the callers wrap.
//
// An older JAR is a file named prefix + decimal digits + ".jar". Matching only the digits (and
// not every "prefix*.jar") matters: a versionless prefix such as "my-v" would otherwise take
// "my-vault.jar", an unrelated plugin of the test server, with it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/checksum.hpp"
#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/os/key_lock.hpp"

namespace torv::instance {

inline constexpr const char* kInvalidArtifactFileName = "Invalid artifact file name: {}";
inline constexpr const char* kFailedToRead = "Failed to read {}: {}";
inline constexpr const char* kFailedToRemoveStaleJar = "Failed to remove stale JAR {}: {}";
inline constexpr const char* kFailedToCreateModsDir = "Failed to create mods dir: {}";
inline constexpr const char* kFailedToDownloadJar = "Failed to download JAR: {}";
inline constexpr const char* kFailedToSync = "Failed to sync {}: {}";
inline constexpr const char* kTempDownloadName = ".torv-download-{}";

// One lock per instance around its mod JAR files, held by this process or another on the same
// data folder: installs, the test-server copies and applied iterations of one instance share a
// temporary download name and the older JARs they remove.
inline os::KeyLocks artifact_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "instance-artifacts");
}

// The part after the last '/' or '\'.
std::string_view artifact_base_name(std::string_view file_name);
// 1..2147483647 from "<name>-v<digits>.jar"; none otherwise.
std::optional<std::int32_t> parse_artifact_version(std::string_view file_name);
// The base name (".jar" cut off when present) up to and including its last "-v".
std::optional<std::string> artifact_name_prefix(std::string_view file_name);
// The base name, or an Instance error shown as "Invalid artifact file name: ..." when it is not
// a plain file name (empty, ".", "..", control characters).
Result<std::string> validate_artifact_file_name(std::string_view file_name);
// Whether `name` is an older JAR of the mod: prefix, one or more ASCII digits, ".jar".
bool is_stale_artifact_name(std::string_view name, std::string_view prefix);

// Deletes the older JARs in `folder` (none without a prefix; a missing folder is fine), leaving
// `keep` alone.
Result<void> remove_stale_artifacts(const std::filesystem::path& folder, const std::optional<std::string>& prefix,
                                    const std::optional<std::string>& keep);

// What the platform says the JAR must be; checked while it downloads when given.
struct ArtifactExpectation {
  std::optional<std::uint64_t> size;
  std::optional<download::Checksum> checksum;
};

// Downloads `url` into `mods_dir` under the file name's base name (the new file replaces the
// old one only once it is complete and checked), then removes the mod's older JARs. Without
// `force` a JAR already there is kept and nothing is downloaded. Returns the installed path.
Result<std::filesystem::path> install_mod_artifact(const net::HttpClient& http, const std::string& url,
                                                   std::string_view file_name, const std::filesystem::path& mods_dir,
                                                   const std::optional<std::string>& prefix, bool force,
                                                   const ArtifactExpectation& expect = {});

// Copies the installed JAR into <instance>/server/plugins and <instance>/server/mods, each only
// when it exists, removing older JARs there first.
Result<void> sync_server_artifact_copy(const std::filesystem::path& instance_dir, const std::filesystem::path& jar,
                                       const std::optional<std::string>& prefix);

// A path as text for messages (bytes that are not UTF-8 become U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace torv::instance
