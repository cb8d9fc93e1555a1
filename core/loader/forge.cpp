/*
 * Installs the Forge client for one game version and returns its profile, class path and version
 * texts. install_forge first settles on a full version, from the pinned text or the promotions
 * list, and derives the version id from it; both must pass the version check before they reach a
 * path or a URL. The id then names the profile file, and the jar download and the installer run
 * happen only when that file is missing. Failures come back as CoreError results, worded here or
 * passed on from the helper that failed.
 */
#include "core/loader/forge.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/download/manager.hpp"
#include "core/loader/maven.hpp"
#include "core/loader/url.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/util/format.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

namespace {

Result<std::string> promoted_full_version(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                          std::string_view mc_version) {
  auto response = downloads.client().get(util::without_trailing_slash(hosts.forge_promotions_url) +
                                         std::string(kForgePromotionsPath));
  if (!response) return fail(CoreError::download(util::format_text(kForgePromotionsFailed, response.error().message)));
  if (!response->ok())
    return fail(CoreError::download(util::format_text(kForgePromotionsStatus, response->status_text())));
  auto promotions = read_forge_promotions(response->body);
  if (!promotions)
    return fail(CoreError::download(util::format_text(kParseForgePromotionsFailed, promotions.error().text())));
  // The order matters: a latest build is taken only for a game version without a recommended one.
  // With "1.20.1-recommended" mapped to "47.3.0", the result for "1.20.1" is "1.20.1-47.3.0".
  for (const char* suffix : {"-recommended", "-latest"}) {
    auto it = promotions->promos.find(std::string(mc_version) + suffix);
    if (it != promotions->promos.end()) return fmt::format("{}-{}", mc_version, it->second);
  }
  return fail(CoreError::download(util::format_text(kNoForgeBuild, mc_version)));
}

}  // namespace

json::ReadResult<ForgePromotions> read_forge_promotions(std::string_view text) {
  return json::read_text<ForgePromotions>(text);
}

std::string forge_full_version(std::string_view mc_version, std::string_view forge_version) {
  std::string_view trimmed = util::trim_unicode(forge_version);
  // The dash belongs to the prefix: without it, "1.20" would count as the start of
  // "1.20.1-47.3.0".
  std::string prefix = std::string(mc_version) + "-";
  if (trimmed.starts_with(prefix)) return std::string(trimmed);
  return fmt::format("{}-{}", mc_version, trimmed);
}

std::string forge_version_id(std::string_view mc_version, std::string_view full_version) {
  std::string prefix = std::string(mc_version) + "-";
  // A version without the prefix goes into the id whole, so for "1.20.1" both "47.3.0" and
  // "1.20.1-47.3.0" give the same id.
  std::string_view rest = full_version;
  if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return fmt::format("{}-forge-{}", mc_version, rest);
}

Result<ForgeInstall> install_forge(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                   const fs::path& java, const fs::path& cache_dir, const fs::path& game_dir,
                                   std::string_view mc_version, const std::optional<std::string>& loader_version,
                                   const InstallerRunOptions& installer) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec)
    return fail(CoreError::launch(util::format_text(kCreateForgeGameDirFailed, CoreError::io_from(ec).message())));
  TORV_TRY_VOID(ensure_launcher_profiles(game_dir));

  std::string full_version;
  // A pinned version of nothing but white space counts as none and goes to the promotions list.
  if (loader_version && !util::trim_unicode(*loader_version).empty()) {
    full_version = forge_full_version(mc_version, *loader_version);
  } else {
    TORV_TRY(full_version, promoted_full_version(downloads, hosts, mc_version));
  }
  std::string version_id = forge_version_id(mc_version, full_version);
  // Both become folder and file names and URL segments.
  if (!is_safe_version_text(full_version))
    return fail(CoreError::launch(util::format_text(kUnsafeVersion, full_version)));
  if (!is_safe_version_text(version_id)) return fail(CoreError::launch(util::format_text(kUnsafeVersion, version_id)));

  fs::path profile_file = game_dir / "versions" / version_id / (version_id + ".json");
  std::error_code st_ec;
  auto st = fs::status(profile_file, st_ec);
  // A status that cannot be read counts as a missing profile, so the installer runs then too.
  if (st_ec || st.type() == fs::file_type::not_found) {
    fs::path jar =
        cache_dir / "forge" / "installers" / full_version / fmt::format("forge-{}-installer.jar", full_version);
    // Only the URL takes the url_segment form; the cache path above keeps the version text as it
    // is.
    std::string seg = url_segment(full_version);
    std::string url = fmt::format("{}/net/minecraftforge/forge/{}/forge-{}-installer.jar",
                                  util::without_trailing_slash(hosts.forge_maven_url), seg, seg);
    TORV_TRY_VOID(download_verified_artifact(downloads, url, jar));
    TORV_TRY_VOID(run_loader_installer(kForgeWord, java, jar, game_dir, installer));
  }
  TORV_TRY(auto profile, minecraft::read_forge_profile(profile_file));
  ForgeInstall result;
  result.loader_version = full_version;
  result.version_name = version_id;
  // The class path has to be built before the move below, after which `profile` must not be read.
  result.classpath = loader_library_paths(game_dir, profile);
  result.profile = std::move(profile);
  return result;
}

}  // namespace torv::loader
