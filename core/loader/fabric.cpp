/*
 * Prepares a Fabric launch from web services and the disk. A loader version resolved for a game
 * version selects the launch profile, and the profile's libraries become cached jars and
 * class-path entries; its main class can be rewritten for a dedicated server. Separately, the
 * Fabric API mod is placed in a mods folder if no entry there looks like it. Nothing is remembered
 * between calls except the files on disk, which later calls find and do not fetch again.
 */
#include "core/loader/fabric.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "core/download/manager.hpp"
#include "core/loader/maven.hpp"
#include "core/loader/url.hpp"
#include "core/mods/client.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/os/confine.hpp"
#include "core/util/format.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

namespace {

std::string fabric_meta_base(const net::Hosts& hosts) {
  // Dropping a trailing slash first keeps the joined address from containing "//v2" when the
  // configured host ends in one.
  return util::without_trailing_slash(hosts.fabric_meta_url) + "/v2";
}

// A path whose status cannot be read counts as absent, so the library is queued for download.
// Links are followed, so a link to a missing file is absent too.
bool exists_at_all(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// The markers are ASCII, and no lower-casing of another letter yields one of their letters
// followed by the next, so ASCII lower-casing decides as full lower-casing would.
bool names_fabric_api(const std::string& file_name) {
  std::string lower = util::ascii_lower(util::utf8_lossy(file_name));
  return lower.find("fabric-api") != std::string::npos || lower.find("fabric_api") != std::string::npos;
}

// Any directory entry counts, whatever its type or extension: "Fabric-API-1.jar.disabled" is
// enough to stop a download. A folder that is missing or unreadable gives false, which sends the
// caller on to the catalogue.
bool mods_folder_has_fabric_api(const fs::path& mods_dir) {
  std::error_code ec;
  fs::directory_iterator it(mods_dir, ec);
  if (ec) return false;
  // Stepping with increment(ec) reports a read error through ec, where ++ would throw.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (names_fabric_api(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

Result<std::string> resolve_fabric_loader_version(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                                  std::string_view mc_version) {
  std::string url = fmt::format("{}/versions/loader/{}", fabric_meta_base(hosts), url_segment(mc_version));
  auto response = downloads.client().get(url);
  if (!response) return fail(CoreError::download(util::format_text(kFabricMetaFailed, response.error().message)));
  // The status is not looked at: an error page fails as a list that does not parse.
  auto list = json::read_text<std::vector<FabricLoaderVersion>>(response->body);
  if (!list) return fail(CoreError::download(util::format_text(kParseFabricVersionsFailed, list.error().text())));
  // An empty list is a valid answer, so it gets its own error; this check also makes front() below
  // legal.
  if (list->empty()) return fail(CoreError::download(util::format_text(kNoFabricLoader, mc_version)));
  // The service's order decides; versions are not compared here.
  return list->front().loader.version;
}

Result<FabricProfile> fetch_fabric_profile(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                           std::string_view mc_version, std::string_view loader_version) {
  std::string url = fmt::format("{}/versions/loader/{}/{}/profile/json", fabric_meta_base(hosts),
                                url_segment(mc_version), url_segment(loader_version));
  auto response = downloads.client().get(url);
  if (!response) return fail(CoreError::download(util::format_text(kFabricProfileFailed, response.error().message)));
  // The status is not checked here either, so only a body that parses as a profile gets through.
  auto profile = json::read_text<FabricProfile>(response->body);
  if (!profile) return fail(CoreError::download(util::format_text(kParseFabricProfileFailed, profile.error().text())));
  return std::move(*profile);
}

// Works in two passes. The first checks every coordinate and sorts out what is missing, so a bad
// coordinate fails the call before any network request. The second looks up checksums and builds
// the tasks, and only then does one batch fetch the jars.
Result<std::vector<fs::path>> download_fabric_libraries(const fs::path& cache_dir,
                                                        const download::DownloadManager& downloads,
                                                        const FabricProfile& profile) {
  fs::path library_dir = cache_dir / "libraries";
  std::vector<fs::path> classpath;
  struct Missing {
    std::string url;
    fs::path target;
  };
  std::vector<Missing> missing;
  for (const auto& library : profile.libraries) {
    // In the Maven layout, "a.b:c:1.0" becomes "a/b/c/1.0/c-1.0.jar". The same relative path
    // serves for the cache file and for the download address.
    auto artifact = maven_artifact_path(library.name);
    if (!artifact) return fail(CoreError::download(util::format_text(kUnsafeCoordinate, library.name)));
    auto target = os::path_under(library_dir, *artifact);
    if (!target) return fail(CoreError::download(util::format_text(kUnsafeCoordinate, library.name)));
    // Added before the presence check, so cached and missing libraries alike keep their place in
    // profile order.
    classpath.push_back(*target);
    // Anything at the path counts as present, even a folder: the cache is keyed by artifact path.
    if (exists_at_all(*target)) continue;
    // The repository base and the path are joined as they are: the meta service gives the base
    // with its trailing "/".
    missing.push_back({library.url + *artifact, *target});
  }
  if (missing.empty()) return classpath;

  spdlog::info(kDownloadingFabricLibraries, missing.size());
  // Each jar goes onto the game's class path: it is checked against the checksum its repository
  // publishes beside it.
  std::vector<download::DownloadTask> tasks;
  tasks.reserve(missing.size());
  for (auto& item : missing) {
    // A failed lookup ends the call, while a lookup that succeeds without a checksum goes to the
    // branch below. There the address decides whether an unverified download is allowed; a refusal
    // fails the whole call before any jar is fetched.
    TORV_TRY(auto checksum, fetch_maven_checksum(downloads.client(), item.url));
    if (!checksum) {
      auto allowed = unverified_download_allowed(item.url);
      if (!allowed) return fail(no_checksum_over_http(item.url));
      spdlog::warn(kNoChecksumWarning, net::strip_query(item.url));
      // Only the target is moved here, and the loop moves on at once, so the verified task below
      // never sees an emptied item.
      tasks.push_back(unverified_download(std::move(*allowed), std::move(item.target)));
      continue;
    }
    tasks.push_back(download::DownloadTask{std::move(item.url), std::move(item.target), std::nullopt, checksum});
  }
  // Waiting for the batch before returning means a caller that gets a class path does not get one
  // after a failed download.
  TORV_TRY_VOID(downloads.fetch_batch(std::move(tasks), {kLoaderLibraryConcurrency}));
  return classpath;
}

// Searches the input, not the growing output, so replaced text is never scanned again. For
// "a.KnotClient" the match is at 2: "a." is copied, "KnotServer" appended and start becomes 12,
// the end, so the remaining tail is empty. A name without a match comes back unchanged.
std::string fabric_server_main_class(std::string_view client_main_class) {
  static constexpr std::string_view from = "KnotClient";
  static constexpr std::string_view to = "KnotServer";
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = client_main_class.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(client_main_class.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(client_main_class.substr(start));
  return out;
}

// The separators and the colon are searched for directly, so "sub\api.jar" and "C:api.jar" are
// refused on systems where they would be ordinary file names too. An empty name fails the first
// test.
Result<std::string> validate_fabric_api_file_name(std::string_view name) {
  // Read as a Windows path would be: either slash separates, and a drive or UNC prefix is a
  // component of its own. One plain component is all that is accepted.
  bool ok = !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
            name.find(':') == std::string_view::npos && os::is_plain_file_name(name);
  if (!ok) return fail(CoreError::download(util::format_text(kUnsafeFabricApiName, name)));
  return std::string(name);
}

Result<void> ensure_fabric_api(const download::DownloadManager& downloads, const net::Hosts& hosts,
                               std::string_view mc_version, const fs::path& mods_dir) {
  if (mods_folder_has_fabric_api(mods_dir)) {
    spdlog::info("{}", kFabricApiPresent);
    return {};
  }
  spdlog::info(kDownloadingFabricApi, mc_version);
  // The query values are JSON arrays; the game version travels percent-encoded between the
  // (encoded) double quotes.
  std::string url =
      fmt::format("{}/project/{}/version?game_versions=[%22{}%22]&loaders=[%22fabric%22]",
                  mods::modrinth_api_base(hosts), kFabricApiProject, net::url_encode_component(mc_version));
  auto response = downloads.client().get(url);
  if (!response) return fail(CoreError::download(util::format_text(kModrinthQueryFailed, response.error().message)));
  // An error status or an empty version list counts as success with a warning, so the caller can
  // carry on without the mod. A request that gets no response, or a body that does not parse, is
  // an error.
  if (!response->ok()) {
    spdlog::warn("{}", kModrinthUnavailable);
    return {};
  }
  auto versions = json::read_text<std::vector<mods::ModrinthVersionFiles>>(response->body);
  if (!versions) return fail(CoreError::download(util::format_text(kParseModrinthFailed, versions.error().text())));
  if (versions->empty()) {
    spdlog::warn(kNoFabricApiVersion, mc_version);
    return {};
  }
  const auto& files = versions->front().files;
  if (files.empty()) return fail(CoreError::download(std::string(kNoFabricApiFile)));
  // Starting from the first file covers lists where none is marked primary. With files a, b and c,
  // of which b and c are primary, the loop stops at b. The pointer refers into versions, which
  // must outlive it.
  const mods::ModrinthFileLink* chosen = &files.front();
  for (const auto& f : files)
    if (f.primary) {
      chosen = &f;
      break;
    }
  // The name comes from the catalogue, so it is checked before being joined to the mods folder;
  // joining an absolute path would replace that folder.
  TORV_TRY(auto name, validate_fabric_api_file_name(chosen->filename));
  std::optional<download::Checksum> checksum;
  // A hash can be missing at three levels: no hashes object, no sha512 in it, or an empty text.
  // Each leaves the checksum unset and logs the warning.
  if (chosen->hashes && chosen->hashes->sha512 && !chosen->hashes->sha512->empty())
    checksum = download::Checksum{download::HashAlgorithm::sha512, *chosen->hashes->sha512};
  else
    spdlog::warn(kFabricApiUnverified, name);
  TORV_TRY_VOID(
      downloads.fetch({chosen->url, mods_dir / name, std::nullopt, checksum, download::ExistingFile::VerifyDigest}));
  spdlog::info(kFabricApiDownloaded, chosen->filename);
  return {};
}

}  // namespace torv::loader
