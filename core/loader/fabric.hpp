#pragma once
// Fabric: the loader version and launch profile from the Fabric meta service, the profile's
// libraries in the shared library cache, and the Fabric API mod from the mod catalogue.
//
// All operations block the calling thread (network); call them from the task pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/mods/records.hpp"

namespace torv::net {
struct Hosts;
}
namespace torv::download {
class DownloadManager;
}

namespace torv::loader {

inline constexpr std::string_view kFabricMetaFailed = "Fabric meta: {}";
inline constexpr std::string_view kParseFabricVersionsFailed = "Parse Fabric versions: {}";
inline constexpr std::string_view kNoFabricLoader = "No Fabric loader for MC {}";
inline constexpr std::string_view kFabricProfileFailed = "Fabric profile: {}";
inline constexpr std::string_view kParseFabricProfileFailed = "Parse Fabric profile: {}";
inline constexpr std::string_view kDownloadingFabricLibraries = "Downloading {} Fabric libraries...";

inline constexpr std::string_view kFabricApiProject = "P7dR8mSH";
inline constexpr std::string_view kFabricApiPresent = "Fabric API already present in mods/";
inline constexpr std::string_view kDownloadingFabricApi = "Downloading Fabric API for MC {}...";
inline constexpr std::string_view kModrinthQueryFailed = "Modrinth Fabric API query: {}";
inline constexpr std::string_view kModrinthUnavailable =
    "Could not fetch Fabric API from Modrinth \u2014 mod may fail if it depends on it";
inline constexpr std::string_view kParseModrinthFailed = "Parse Modrinth response: {}";
inline constexpr std::string_view kNoFabricApiVersion = "No Fabric API version found for MC {}";
inline constexpr std::string_view kNoFabricApiFile = "No Fabric API file found";
inline constexpr std::string_view kUnsafeFabricApiName = "Unsafe Fabric API filename from metadata: {}";
inline constexpr std::string_view kFabricApiDownloaded = "Fabric API downloaded: {}";
inline constexpr std::string_view kFabricApiUnverified =
    "Fabric API file {} has no sha512 in the catalogue; downloading it unverified";

struct FabricLoaderInfo {
  std::string version;
};
inline auto torv_json_describe(const FabricLoaderInfo*) {
  return json::record<FabricLoaderInfo>("FabricLoaderInfo", json::field("version", &FabricLoaderInfo::version));
}

struct FabricLoaderVersion {
  FabricLoaderInfo loader;
};
inline auto torv_json_describe(const FabricLoaderVersion*) {
  return json::record<FabricLoaderVersion>("FabricLoaderVersion", json::field("loader", &FabricLoaderVersion::loader));
}

struct FabricLibrary {
  std::string name;  // group:artifact:version
  std::string url;   // repository base, normally ending in "/"
  bool operator==(const FabricLibrary&) const = default;
};
inline auto torv_json_describe(const FabricLibrary*) {
  return json::record<FabricLibrary>("FabricLibrary", json::field("name", &FabricLibrary::name),
                                     json::field("url", &FabricLibrary::url));
}

struct FabricProfile {
  std::string main_class;
  std::vector<FabricLibrary> libraries;
};
inline auto torv_json_describe(const FabricProfile*) {
  return json::record<FabricProfile>("FabricProfile", json::field("mainClass", &FabricProfile::main_class),
                                     json::field("libraries", &FabricProfile::libraries));
}

// The first loader version that the meta service lists for `mc_version`. Download errors.
Result<std::string> resolve_fabric_loader_version(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                                  std::string_view mc_version);

// The launch profile of one game and loader version. Download errors.
Result<FabricProfile> fetch_fabric_profile(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                           std::string_view mc_version, std::string_view loader_version);

// Puts the profile's missing libraries into <cache_dir>/libraries (at most 8 downloads at once,
// each checked against its repository's checksum file) and returns one class-path entry per
// library, in profile order.
Result<std::vector<std::filesystem::path>> download_fabric_libraries(const std::filesystem::path& cache_dir,
                                                                     const download::DownloadManager& downloads,
                                                                     const FabricProfile& profile);

// The dedicated server's main class of a client profile: every "KnotClient" becomes "KnotServer".
std::string fabric_server_main_class(std::string_view client_main_class);

// ---- Fabric API ----------------------------------------------------------------------------

// Makes sure a Fabric API jar lies in `mods_dir`: nothing happens when an entry's name contains
// "fabric-api" or "fabric_api" (any case); otherwise the catalogue's first version for the game
// version is fetched (its primary file, else its first), checked against its sha512. A catalogue
// that answers with an error status or lists nothing only logs a warning.
Result<void> ensure_fabric_api(const download::DownloadManager& downloads, const net::Hosts& hosts,
                               std::string_view mc_version, const std::filesystem::path& mods_dir);

// The name itself when it is one plain path component (no "/" or "\" anywhere, no drive, not
// "." or ".."); else Download "Unsafe Fabric API filename from metadata: {}".
Result<std::string> validate_fabric_api_file_name(std::string_view name);

}  // namespace torv::loader
