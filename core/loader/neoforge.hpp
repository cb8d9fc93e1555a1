#pragma once
// NeoForge: version choice from the NeoForge Maven service, the standalone profile and its
// libraries (test runs), and the client install through the official installer (launches).
//
// All operations block the calling thread (network, child process); call them from the task pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/loader/installer.hpp"
#include "core/loader/profiles.hpp"
#include "core/minecraft/library.hpp"

namespace torv::net {
struct Hosts;
}
namespace torv::download {
class DownloadManager;
}

namespace torv::loader {

inline constexpr std::string_view kNeoForgeMetaFailed = "NeoForge meta: {}";
inline constexpr std::string_view kParseNeoForgeVersionsFailed = "Parse NeoForge versions: {}";
inline constexpr std::string_view kUnsupportedNeoForgeMc = "Unsupported NeoForge MC version {}";
inline constexpr std::string_view kNoNeoForgeVersion = "No NeoForge version for MC {}";
inline constexpr std::string_view kNeoForgeProfileFailed = "NeoForge profile: {}";
inline constexpr std::string_view kParseNeoForgeProfileFailed = "Parse NeoForge profile: {}";
inline constexpr std::string_view kNeoForgeFallbackFailed = "NeoForge fallback profile: {}";
inline constexpr std::string_view kParseNeoForgeFallbackFailed = "Parse NeoForge fallback: {}";
inline constexpr std::string_view kNeoForgeUnsupported =
    "NeoForge unsupported: metadata not available as standalone JSON for {} (installer-only)";
inline constexpr std::string_view kDownloadingNeoForgeLibraries = "Downloading {} NeoForge libraries...";

inline constexpr std::string_view kCreateNeoForgeGameDirFailed = "Create NeoForge game directory: {}";
inline constexpr std::string_view kReadNeoForgeVersionsDirFailed = "Read NeoForge versions directory: {}";
inline constexpr std::string_view kReadNeoForgeVersionEntryFailed = "Read NeoForge version entry: {}";
inline constexpr std::string_view kReadNeoForgeCandidateFailed = "Read NeoForge profile candidate: {}";
inline constexpr std::string_view kParseNeoForgeCandidateFailed = "Parse NeoForge profile candidate: {}";
inline constexpr std::string_view kNeoForgeNoProfileCreated =
    "NeoForge installer completed but no launcher profile was created for {}";
inline constexpr std::string_view kNeoForgeWord = "NeoForge";

struct NeoForgeVersionList {
  std::vector<std::string> versions;
};
inline auto torv_json_describe(const NeoForgeVersionList*) {
  return json::record<NeoForgeVersionList>("NeoForgeVersionList",
                                           json::field("versions", &NeoForgeVersionList::versions));
}

struct NeoForgeLibrary {
  std::string name;
  std::optional<minecraft::NeoForgeLibDownloads> downloads;
};
inline auto torv_json_describe(const NeoForgeLibrary*) {
  return json::record<NeoForgeLibrary>("NeoForgeLibrary", json::field("name", &NeoForgeLibrary::name),
                                       json::field("downloads", &NeoForgeLibrary::downloads, json::kDefault));
}

struct NeoForgeProfile {
  std::string main_class;
  std::vector<NeoForgeLibrary> libraries;
};
inline auto torv_json_describe(const NeoForgeProfile*) {
  return json::record<NeoForgeProfile>("NeoForgeProfile", json::field("mainClass", &NeoForgeProfile::main_class),
                                       json::field("libraries", &NeoForgeProfile::libraries));
}

// The prefix that the NeoForge versions of a game version start with ("1.21.1" -> "21.1.",
// "1.21" -> "21.0.", "26.1" -> "26.1.0."), or none ("1", "").
std::optional<std::string> neoforge_version_prefix(std::string_view mc_version);

// The last listed NeoForge version that starts with the prefix of `mc_version`. Download errors.
Result<std::string> resolve_neoforge_version(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                             std::string_view mc_version);

// The installer JSON of a version, else its plain version JSON. Download errors.
Result<NeoForgeProfile> fetch_neoforge_profile(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                               std::string_view neoforge_version);

// Puts the profile's missing library artifacts into <cache_dir>/libraries (at most 8 at once,
// each checked against its sha1 when the profile gives one) and returns their paths in
// profile order; libraries without an artifact URL are left out.
Result<std::vector<std::filesystem::path>> download_neoforge_libraries(const std::filesystem::path& cache_dir,
                                                                       const download::DownloadManager& downloads,
                                                                       const NeoForgeProfile& profile);

// Trims, strips leading "neoforge-" (repeatedly), one trailing ".jar", then one "-installer".
std::string normalize_neoforge_version(std::string_view text);

// A NeoForge profile JSON under <game_dir>/versions for `version`, or for any NeoForge version
// when none matches; none when there is none. Launch errors.
Result<std::optional<std::filesystem::path>> find_installed_neoforge_profile(const std::filesystem::path& game_dir,
                                                                             std::string_view version);

// The NeoForge client install: launcher_profiles.json, the version (normalized from
// `neoforge_version`, else resolved), the installer (downloaded, verified and run) unless a
// profile is already installed, and the installed profile with its class path.
Result<NeoForgeInstall> install_neoforge(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                         const std::filesystem::path& java, const std::filesystem::path& cache_dir,
                                         const std::filesystem::path& game_dir, std::string_view mc_version,
                                         const std::optional<std::string>& neoforge_version,
                                         const InstallerRunOptions& installer = {});

}  // namespace torv::loader
