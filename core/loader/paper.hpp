#pragma once
// Test-run servers: the kind of server a generated mod needs, and Paper server jars from the
// PaperMC API.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"

namespace torv::net {
struct Hosts;
}
namespace torv::download {
class DownloadManager;
}

namespace torv::loader {

enum class ServerKind { Fabric, NeoForge, Paper, Spigot };
TORV_JSON_ENUM(ServerKind, {ServerKind::Fabric, "fabric"}, {ServerKind::NeoForge, "neoforge"},
               {ServerKind::Paper, "paper"}, {ServerKind::Spigot, "spigot"})

// "Fabric", "NeoForge", "Paper", "Spigot".
std::string_view server_kind_display(ServerKind kind);
// "fabric", "neoforge", "paper", "spigot": how instance records store it.
std::string_view server_kind_name(ServerKind kind);
std::optional<ServerKind> parse_server_kind(std::string_view name);

// Plugins of both plugin kinds run on Paper.
inline constexpr std::string_view kPaperProject = "paper";
inline constexpr std::string_view kSettingUpPaper = "Setting up Paper server...";

inline constexpr std::string_view kPaperBuildsFailed = "PaperMC builds API: {}";
inline constexpr std::string_view kNoPaperBuilds = "No {} builds for MC {}";
inline constexpr std::string_view kParsePaperBuildsFailed = "Parse PaperMC builds: {}";
inline constexpr std::string_view kPaperJarCached = "{} server JAR already cached: {}";
inline constexpr std::string_view kDownloadingPaperJar = "Downloading {} server JAR build {}...";
inline constexpr std::string_view kUnsafePaperJarName = "Unsafe server JAR name from metadata: {}";

struct BuildArtifact {
  std::string name;
  std::string sha256;
};
inline auto torv_json_describe(const BuildArtifact*) {
  return json::record<BuildArtifact>("BuildArtifact", json::field("name", &BuildArtifact::name),
                                     json::field("sha256", &BuildArtifact::sha256));
}

struct BuildDownloads {
  BuildArtifact application;
};
inline auto torv_json_describe(const BuildDownloads*) {
  return json::record<BuildDownloads>("BuildDownloads", json::field("application", &BuildDownloads::application));
}

struct BuildInfo {
  std::uint32_t build = 0;
  BuildDownloads downloads;
};
inline auto torv_json_describe(const BuildInfo*) {
  return json::record<BuildInfo>("BuildInfo", json::field("build", &BuildInfo::build),
                                 json::field("downloads", &BuildInfo::downloads));
}

struct VersionBuilds {
  std::vector<BuildInfo> builds;
};
inline auto torv_json_describe(const VersionBuilds*) {
  return json::record<VersionBuilds>("VersionBuilds", json::field("builds", &VersionBuilds::builds));
}

// The server jar of the last listed build of `project` for `mc_version`, at
// <cache_dir>/servers/<project>/<mc_version>/<jar name>; downloaded (checked against the
// build's sha256) only when it is not there yet. Download errors.
Result<std::filesystem::path> download_paper_server(std::string_view project, std::string_view mc_version,
                                                    const std::filesystem::path& cache_dir,
                                                    const download::DownloadManager& downloads,
                                                    const net::Hosts& hosts);

}  // namespace torv::loader
