/*
 * Installs the NeoForge client and finds the profile that its installer leaves in the game
 * directory. install_neoforge settles on a version, from the pinned text or the repository's list,
 * and searches the versions folder; only when nothing turns up does it fetch the jar, run the
 * installer and search again. The version must pass its check before it becomes part of a path or
 * a URL. fetch_neoforge_profile and download_neoforge_libraries form a separate route, which
 * install_neoforge does not call: they read a profile straight from the repository and place its
 * libraries in the cache directory.
 */
#include "core/loader/neoforge.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "core/download/manager.hpp"
#include "core/loader/maven.hpp"
#include "core/loader/url.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/os/confine.hpp"
#include "core/os/files.hpp"
#include "core/util/format.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

namespace {

// Strips every trailing slash, because the callers append paths that start with one.
std::string maven_base(const net::Hosts& hosts) {
  std::string url = hosts.neoforge_maven_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Empty parts are kept, so "1." yields "1" and "" and counts as two parts. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find('.', start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Links are followed, so a dangling link counts as absent, and so does a path whose status cannot
// be read.
bool exists_at_all(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

Result<std::string> read_text_file(const fs::path& file) {
  auto text = os::read_whole_file(file);
  if (!text) return fail(CoreError::io_errno(text.error()));
  return std::move(*text);
}

// `file_pattern` must hold a single {}, which takes the same segment as the folder: "21.1.77" with
// "neoforge-{}.json" ends in "21.1.77/neoforge-21.1.77.json". fmt::runtime is needed because the
// pattern is a parameter and cannot be checked at compile time, so a malformed one would throw
// when it is used.
std::string version_path(const net::Hosts& hosts, std::string_view version, std::string_view file_pattern) {
  std::string seg = url_segment(version);
  return fmt::format("{}/releases/net/neoforged/neoforge/{}/{}", maven_base(hosts), seg,
                     fmt::format(fmt::runtime(file_pattern), seg));
}

}  // namespace

// A leading "1" is dropped and an absent third part becomes 0: "1.21.1" gives "21.1.", "1.21"
// gives "21.0." and "26.1" gives "26.1.0.". The closing dot keeps "21.1." from matching "21.10.5".
// Parts after the third are ignored, and a text without a dot gives none.
std::optional<std::string> neoforge_version_prefix(std::string_view mc_version) {
  auto parts = split_dots(util::trim_unicode(mc_version));
  if (parts.size() < 2) return std::nullopt;
  if (parts.size() == 2) {
    if (parts[0] == "1") return fmt::format("{}.0.", parts[1]);
    return fmt::format("{}.{}.0.", parts[0], parts[1]);
  }
  if (parts[0] == "1") return fmt::format("{}.{}.", parts[1], parts[2]);
  return fmt::format("{}.{}.{}.", parts[0], parts[1], parts[2]);
}

Result<std::string> resolve_neoforge_version(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                             std::string_view mc_version) {
  std::string url = maven_base(hosts) + "/api/maven/versions/releases/net/neoforged/neoforge";
  auto response = downloads.client().get(url);
  if (!response) return fail(CoreError::download(util::format_text(kNeoForgeMetaFailed, response.error().message)));
  auto list = json::read_text<NeoForgeVersionList>(response->body);
  if (!list) return fail(CoreError::download(util::format_text(kParseNeoForgeVersionsFailed, list.error().text())));
  auto prefix = neoforge_version_prefix(mc_version);
  if (!prefix) return fail(CoreError::download(util::format_text(kUnsupportedNeoForgeMc, mc_version)));
  // The list is walked from its end and the first match wins, with no comparison of version
  // numbers. The result is therefore the newest build only as long as the repository lists its
  // versions from old to new.
  for (auto it = list->versions.rbegin(); it != list->versions.rend(); ++it)
    if (it->starts_with(*prefix)) return *it;
  return fail(CoreError::download(util::format_text(kNoNeoForgeVersion, mc_version)));
}

Result<NeoForgeProfile> fetch_neoforge_profile(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                               std::string_view neoforge_version) {
  auto first = downloads.client().get(version_path(hosts, neoforge_version, "neoforge-{}-installer.json"));
  if (!first) return fail(CoreError::download(util::format_text(kNeoForgeProfileFailed, first.error().message)));
  // Any status that is not a success leads to the second address, not just a 404. A transport
  // failure or a body that does not parse ends the call without trying it.
  if (first->ok()) {
    auto profile = json::read_text<NeoForgeProfile>(first->body);
    if (!profile)
      return fail(CoreError::download(util::format_text(kParseNeoForgeProfileFailed, profile.error().text())));
    return std::move(*profile);
  }
  auto fallback = downloads.client().get(version_path(hosts, neoforge_version, "neoforge-{}.json"));
  if (!fallback) return fail(CoreError::download(util::format_text(kNeoForgeFallbackFailed, fallback.error().message)));
  if (fallback->ok()) {
    auto profile = json::read_text<NeoForgeProfile>(fallback->body);
    if (!profile)
      return fail(CoreError::download(util::format_text(kParseNeoForgeFallbackFailed, profile.error().text())));
    return std::move(*profile);
  }
  return fail(CoreError::download(util::format_text(kNeoForgeUnsupported, neoforge_version)));
}

Result<std::vector<fs::path>> download_neoforge_libraries(const fs::path& cache_dir,
                                                          const download::DownloadManager& downloads,
                                                          const NeoForgeProfile& profile) {
  fs::path library_dir = cache_dir / "libraries";
  std::vector<fs::path> classpath;
  std::vector<download::DownloadTask> tasks;
  for (const auto& library : profile.libraries) {
    // A library without an artifact or with an empty URL is left out of the class path as well as
    // the downloads.
    if (!library.downloads || !library.downloads->artifact || library.downloads->artifact->url.empty()) continue;
    const auto& artifact = *library.downloads->artifact;
    // The path comes from the profile, so it has to resolve to a place under the library folder.
    // One bad path fails the call before any download starts, since the tasks are only collected
    // in this loop.
    auto target = os::path_under(library_dir, artifact.path);
    if (!target) return fail(CoreError::download(util::format_text(kUnsafeArtifactPath, artifact.path)));
    // Added before the test for an existing file, so the class path keeps the profile's order and
    // also holds the jars that need no download.
    classpath.push_back(*target);
    if (exists_at_all(*target)) continue;
    // The profile's sha1 is checked: these jars go onto the game's class path.
    std::optional<download::Checksum> checksum;
    // A blank sha1 counts as not given, so that it is not passed on as a digest that no file could
    // match.
    if (artifact.sha1 && !util::trim_unicode(*artifact.sha1).empty())
      checksum = download::Checksum{download::HashAlgorithm::sha1, std::string(util::trim_unicode(*artifact.sha1))};
    tasks.push_back(download::DownloadTask{artifact.url, *target, artifact.size, checksum});
  }
  if (tasks.empty()) return classpath;
  spdlog::info(kDownloadingNeoForgeLibraries, tasks.size());
  TORV_TRY_VOID(downloads.fetch_batch(std::move(tasks), {kLoaderLibraryConcurrency}));
  return classpath;
}

// Accepts a bare version as well as an installer's file name: " neoforge-21.1.77-installer.jar "
// comes out as "21.1.77". Repeated prefixes are all removed.
std::string normalize_neoforge_version(std::string_view text) {
  std::string_view v = util::trim_unicode(text);
  constexpr std::string_view kPrefix = "neoforge-";
  while (v.starts_with(kPrefix)) v.remove_prefix(kPrefix.size());
  // ".jar" has to go first, because "-installer" is at the end of the text only after that. The
  // numbers are the lengths of the two suffixes.
  if (v.ends_with(".jar")) v.remove_suffix(4);
  if (v.ends_with("-installer")) v.remove_suffix(10);
  return std::string(v);
}

// Looks through the folders under "versions" that hold a json file of their own name. A missing
// versions folder is an empty result and not an error, as in a game directory where nothing has
// been installed yet.
Result<std::optional<fs::path>> find_installed_neoforge_profile(const fs::path& game_dir, std::string_view version) {
  fs::path versions_dir = game_dir / "versions";
  std::error_code ec;
  if (!exists_at_all(versions_dir)) return std::optional<fs::path>{};
  fs::directory_iterator it(versions_dir, ec);
  if (ec)
    return fail(CoreError::launch(util::format_text(kReadNeoForgeVersionsDirFailed, CoreError::io_from(ec).message())));
  // Folder names and ids are lowered too before the comparison, so letter case makes no
  // difference.
  std::string wanted = util::ascii_lower(version);
  std::optional<fs::path> candidate;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec)
      return fail(
          CoreError::launch(util::format_text(kReadNeoForgeVersionEntryFailed, CoreError::io_from(ec).message())));
    std::error_code st_ec;
    if (!fs::is_directory(it->path(), st_ec)) continue;
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name)) continue;
    fs::path file = it->path() / (name + ".json");
    if (!exists_at_all(file)) continue;
    std::string lower_name = util::ascii_lower(name);
    // A folder name that holds both texts settles the search without opening its json; other
    // folders are judged by the id inside the file.
    if (lower_name.find("neoforge") != std::string::npos && lower_name.find(wanted) != std::string::npos) return file;
    auto text = read_text_file(file);
    // A json that cannot be read or parsed ends the whole search with an error instead of being
    // passed over.
    if (!text) return fail(CoreError::launch(util::format_text(kReadNeoForgeCandidateFailed, text.error().message())));
    auto value = json::parse(*text);
    if (!value) return fail(CoreError::launch(util::format_text(kParseNeoForgeCandidateFailed, value.error().text())));
    // Stays empty when the json is no object or has no string id, and the test below then skips
    // the folder.
    std::string id;
    if (value->is_object())
      if (const json::Value* v = value->find("id"); v && v->is_string()) id = util::ascii_lower(v->as_string());
    if (id.find("neoforge") == std::string::npos) continue;
    if (id.find(wanted) != std::string::npos) return file;
    // Kept only as a fallback: the scan goes on, a later full match still wins, and a later
    // fallback replaces this one.
    candidate = file;
  }
  // An increment that fails turns the iterator into the end iterator and so stops the loop.
  // Without this test, a folder read only in part would pass for a complete search.
  if (ec)
    return fail(
        CoreError::launch(util::format_text(kReadNeoForgeVersionEntryFailed, CoreError::io_from(ec).message())));
  return candidate;
}

Result<NeoForgeInstall> install_neoforge(const download::DownloadManager& downloads, const net::Hosts& hosts,
                                         const fs::path& java, const fs::path& cache_dir, const fs::path& game_dir,
                                         std::string_view mc_version,
                                         const std::optional<std::string>& neoforge_version,
                                         const InstallerRunOptions& installer) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec)
    return fail(CoreError::launch(util::format_text(kCreateNeoForgeGameDirFailed, CoreError::io_from(ec).message())));
  TORV_TRY_VOID(ensure_launcher_profiles(game_dir));

  std::string version;
  // A pinned version of nothing but white space counts as none, and the repository's list decides.
  if (neoforge_version && !util::trim_unicode(*neoforge_version).empty()) {
    version = normalize_neoforge_version(*neoforge_version);
  } else {
    TORV_TRY(version, resolve_neoforge_version(downloads, hosts, mc_version));
  }
  // The version becomes a cache folder, a file name and a URL segment.
  if (!is_safe_version_text(version)) return fail(CoreError::launch(util::format_text(kUnsafeVersion, version)));

  // The installed folder's name is not worked out here but searched for, which is why the same
  // search runs again after the installer.
  TORV_TRY(auto found, find_installed_neoforge_profile(game_dir, version));
  if (!found) {
    fs::path jar = cache_dir / "neoforge" / "installers" / version / fmt::format("neoforge-{}-installer.jar", version);
    TORV_TRY_VOID(
        download_verified_artifact(downloads, version_path(hosts, version, "neoforge-{}-installer.jar"), jar));
    TORV_TRY_VOID(run_loader_installer(kNeoForgeWord, java, jar, game_dir, installer));
    TORV_TRY(found, find_installed_neoforge_profile(game_dir, version));
    // The installer can exit with success and still leave no profile that the search recognises.
    if (!found) return fail(CoreError::launch(util::format_text(kNeoForgeNoProfileCreated, version)));
  }
  TORV_TRY(auto profile, minecraft::read_neoforge_installed_profile(*found));
  NeoForgeInstall result;
  result.loader_version = version;
  // The name comes from the id inside the profile, not from the requested version.
  result.version_name = profile.id;
  // Must run before the move below, after which `profile` may no longer be read.
  result.classpath = loader_library_paths(game_dir, profile);
  result.profile = std::move(profile);
  return result;
}

}  // namespace torv::loader
