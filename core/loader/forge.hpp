#pragma once
// Forge: the build from the promotions file (or the profile's pinned version), the official
// installer run against the game directory, and the installed profile.
//
// Blocks the calling thread (network, child process); call it from the task pool. Progress
// events and recording the version on the profile are the launch's part (profiles.hpp).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/loader/installer.hpp"
#include "core/loader/profiles.hpp"

namespace torv::net {
struct Hosts;
}
namespace torv::download {
class DownloadManager;
}

namespace torv::loader {

inline constexpr std::string_view kCreateForgeGameDirFailed = "Create Forge game directory: {}";
inline constexpr std::string_view kForgePromotionsFailed = "Forge promotions: {}";
inline constexpr std::string_view kForgePromotionsStatus = "Forge promotions: HTTP {}";
inline constexpr std::string_view kParseForgePromotionsFailed = "Parse Forge promotions: {}";
inline constexpr std::string_view kNoForgeBuild = "No Forge build for MC {}";
inline constexpr std::string_view kForgeWord = "Forge";
inline constexpr std::string_view kForgePromotionsPath = "/net/minecraftforge/forge/promotions_slim.json";

struct ForgePromotions {
  std::map<std::string, std::string> promos;
};
inline auto torv_json_describe(const ForgePromotions*) {
  return json::record<ForgePromotions>("ForgePromotions", json::field("promos", &ForgePromotions::promos));
}

json::ReadResult<ForgePromotions> read_forge_promotions(std::string_view text);

// "1.20.1" + " 47.3.0 " -> "1.20.1-47.3.0"; a version that already starts with "<mc>-" stays.
std::string forge_full_version(std::string_view mc_version, std::string_view forge_version);
// "1.20.1" + "1.20.1-47.3.0" -> "1.20.1-forge-47.3.0".
std::string forge_version_id(std::string_view mc_version, std::string_view full_version);

// The Forge client install into `game_dir`. The result's loader_version is the full Forge
// version (what the profile records), version_name the Forge version id.
Result<ForgeInstall> install_forge(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                   const std::filesystem::path& java, const std::filesystem::path& cache_dir,
                                   const std::filesystem::path& game_dir, std::string_view mc_version,
                                   const std::optional<std::string>& loader_version,
                                   const InstallerRunOptions& installer = {});

}  // namespace torv::loader
