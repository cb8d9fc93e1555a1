/*
 * Maps server kinds to and from their texts through one table, and puts a Paper server jar into
 * the cache folder. The download asks the builds API for a version's builds, takes the last entry,
 * checks each name that becomes part of a path, and then returns the jar already in place or
 * fetches it. No state is held between calls except the files in that folder.
 */
#include "core/loader/paper.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "core/download/manager.hpp"
#include "core/loader/maven.hpp"
#include "core/loader/url.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/os/confine.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

namespace {
struct KindRow {
  ServerKind kind;
  std::string_view display;
  std::string_view name;
};
// The three lookups below scan this table, so a kind without a row gets empty texts and cannot be
// parsed. The third column equals the JSON texts of the enum in the header.
constexpr KindRow kKinds[] = {
    {ServerKind::Fabric, "Fabric", "fabric"},
    {ServerKind::NeoForge, "NeoForge", "neoforge"},
    {ServerKind::Paper, "Paper", "paper"},
    {ServerKind::Spigot, "Spigot", "spigot"},
};

std::string paper_base(const net::Hosts& hosts) {
  // Trailing slashes are cut first, so a base ending in "/" gives ".../v2" and not "...//v2".
  std::string url = hosts.paper_api_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/v2";
}
}  // namespace

std::string_view server_kind_display(ServerKind kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row.display;
  return {};
}

std::string_view server_kind_name(ServerKind kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row.name;
  return {};
}

// The match is exact and case-sensitive: "paper" gives ServerKind::Paper, "Paper" gives nullopt.
std::optional<ServerKind> parse_server_kind(std::string_view name) {
  for (const auto& row : kKinds)
    if (row.name == name) return row.kind;
  return std::nullopt;
}

Result<fs::path> download_paper_server(std::string_view project, std::string_view mc_version, const fs::path& cache_dir,
                                       const download::DownloadManager& downloads, const net::Hosts& hosts) {
  std::string builds_url = fmt::format("{}/projects/{}/versions/{}/builds", paper_base(hosts), url_segment(project),
                                       url_segment(mc_version));
  auto response = downloads.client().get(builds_url);
  if (!response) return fail(CoreError::download(fmt::format(kPaperBuildsFailed, response.error().message)));
  if (!response->ok()) return fail(CoreError::download(fmt::format(kNoPaperBuilds, project, mc_version)));
  auto builds = json::read_text<VersionBuilds>(response->body);
  if (!builds) return fail(CoreError::download(fmt::format(kParsePaperBuildsFailed, builds.error().text())));
  // An empty list has to end here, because back() on an empty vector is undefined.
  if (builds->builds.empty()) return fail(CoreError::download(fmt::format(kNoPaperBuilds, project, mc_version)));
  const BuildInfo& build = builds->builds.back();
  const std::string& jar_name = build.downloads.application.name;

  // Project, game version and jar name each become one folder or file name.
  if (!os::is_plain_file_name(project) || !os::is_plain_file_name(mc_version))
    return fail(CoreError::download(fmt::format(kUnsafeVersion, mc_version)));
  // The jar name comes from the response, and operator/ drops everything to its left when the
  // right side is absolute, so it is checked before the join.
  if (!os::is_plain_file_name(jar_name)) return fail(CoreError::download(fmt::format(kUnsafePaperJarName, jar_name)));
  fs::path target = cache_dir / "servers" / std::string(project) / std::string(mc_version) / jar_name;

  std::error_code ec;
  auto st = fs::status(target, ec);
  // A status error does not count as a cached jar; control goes on to the download.
  if (!ec && st.type() != fs::file_type::not_found) {
    spdlog::info(kPaperJarCached, project, target.string());
    return target;
  }
  spdlog::info(kDownloadingPaperJar, project, build.build);
  // For project "paper", version "1.21.1" and build 100 the path after the base is
  // /projects/paper/versions/1.21.1/builds/100/downloads/ and then the encoded jar name.
  std::string jar_url = fmt::format("{}/projects/{}/versions/{}/builds/{}/downloads/{}", paper_base(hosts),
                                    url_segment(project), url_segment(mc_version), build.build, url_segment(jar_name));
  // The server jar is run: it is checked against the build's published sha256.
  std::optional<download::Checksum> checksum;
  if (!build.downloads.application.sha256.empty())
    checksum = download::Checksum{download::HashAlgorithm::sha256, build.downloads.application.sha256};
  TORV_TRY_VOID(downloads.fetch({jar_url, target, std::nullopt, checksum, download::ExistingFile::VerifyDigest}));
  return target;
}

}  // namespace torv::loader
