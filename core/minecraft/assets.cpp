/*
 * Obtains a Minecraft asset index and downloads the objects it names that the cache lacks.
 * load_asset_index returns a usable cached copy, or else fetches, parses, verifies and stores a
 * new one. missing_asset_tasks turns an index into download tasks, which download_assets runs as
 * one batch. Index ids and object hashes are checked before they become part of a path, and both
 * kinds of file live below "assets" in the cache directory.
 */
#include "core/minecraft/assets.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <unordered_set>

#include "core/download/checksum.hpp"
#include "core/net/http_client.hpp"
#include "core/os/confine.hpp"
#include "core/os/files.hpp"
#include "core/util/format.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv::minecraft {

namespace {

// stat follows links, so a dangling link counts as absent, as does a path that cannot be queried.
bool exists_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

Result<std::string> read_file(const std::filesystem::path& p) {
  auto text = os::read_whole_file(p);
  if (!text) return fail(CoreError::io_errno(text.error()));
  return std::move(*text);
}

std::string sha1_hex(std::string_view bytes) {
  download::ChecksumHasher hasher(download::HashAlgorithm::sha1);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

// Writes through a unique temporary file beside `dest` and renames it over, so a reader never
// sees half an index and two launches writing at once cannot interleave.
void store_atomically(const std::filesystem::path& dest, std::string_view bytes) {
  std::error_code ec;
  // The error is not examined: if the folder could not be made, the write below fails and is
  // logged.
  std::filesystem::create_directories(dest.parent_path(), ec);
  // Skipping the syncs means a system crash may leave a damaged copy; read_cached_index has such a
  // copy fetched again when it does not parse or match its digest.
  auto stored = os::write_file_atomically(dest, bytes, {.sync_file = false, .sync_folder = false});
  // Failing to store is only logged, because the caller already holds the parsed index; the next
  // load simply fetches it again.
  if (!stored) spdlog::warn("Could not store asset index {}: {}", dest.string(), util::os_message(stored.error()));
}

// The stored copy, or none when it must be fetched again: a damaged copy (an error page kept
// by an older build, a cut-off write) is replaced rather than breaking every later launch.
Result<std::optional<AssetIndex>> read_cached_index(const std::filesystem::path& path, const std::string& id,
                                                    const std::string& expected_sha1) {
  auto text = read_file(path);
  // A file that exists but cannot be read is an error for the caller, unlike a damaged one, which
  // yields none and leads to a new download.
  if (!text) return fail(CoreError::download(util::format_text(kReadCachedAssetIndexFailed, text.error().message())));
  auto index = json::read_text<AssetIndex>(*text);
  if (!index) {
    spdlog::warn("{}; fetching it again", util::format_text(kParseCachedAssetIndexFailed, index.error().text()));
    return std::optional<AssetIndex>();
  }
  // Without an expected digest this comparison is skipped, and a copy that parses is accepted.
  if (!expected_sha1.empty() && !download::digest_matches(sha1_hex(*text), expected_sha1)) {
    spdlog::warn("Cached asset index {} does not match its sha1; fetching it again", id);
    return std::optional<AssetIndex>();
  }
  return std::optional<AssetIndex>(std::move(*index));
}
}  // namespace

json::ReadResult<AssetIndex> parse_asset_index(std::string_view text) { return json::read_text<AssetIndex>(text); }

Result<std::filesystem::path> asset_index_path(const std::filesystem::path& cache_dir, std::string_view id) {
  // The id becomes a file name, so it is checked before the path is built; an accepted id 17 gives
  // assets/indexes/17.json.
  if (!os::is_safe_index_id(id)) return fail(CoreError::download(util::format_text(kUnsafeAssetIndexId, id)));
  return cache_dir / "assets" / "indexes" / (std::string(id) + ".json");
}

Result<AssetIndex> load_asset_index(const net::HttpClient& client, const std::filesystem::path& cache_dir,
                                    const AssetIndexRef& ref) {
  TORV_TRY(auto path, asset_index_path(cache_dir, ref.id));
  // Trimmed first, so a digest made only of white space counts as not given.
  const std::string expected = std::string(util::trim_unicode(ref.sha1));

  if (exists_at(path)) {
    TORV_TRY(auto cached, read_cached_index(path, ref.id, expected));
    if (cached) return std::move(*cached);
  }

  auto response = client.get(ref.url);
  if (!response) return fail(CoreError::download(util::format_text(kFetchAssetIndexFailed, response.error().message)));
  const std::string& body = response->body;
  // The status is not looked at: an error page fails as an index that does not parse.
  auto index = parse_asset_index(body);
  if (!index) return fail(CoreError::download(util::format_text(kParseAssetIndexFailed, index.error().text())));
  if (!expected.empty()) {
    std::string actual = sha1_hex(body);
    if (!download::digest_matches(actual, expected))
      return fail(CoreError::download(fmt::format(kVerifyAssetIndexFailed, expected, actual)));
  }
  // Stored only after parsing and the digest check have passed; a rejected body therefore never
  // replaces the file in the cache.
  store_atomically(path, body);
  return std::move(*index);
}

Result<std::vector<download::DownloadTask>> missing_asset_tasks(const std::filesystem::path& cache_dir,
                                                                const AssetIndex& index,
                                                                std::string_view resources_url) {
  const auto objects_dir = cache_dir / "assets" / "objects";
  // Trailing slashes are removed because the URL format below adds its own; otherwise the address
  // would contain a double slash.
  std::string base(resources_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::vector<download::DownloadTask> tasks;
  // Several names may share one object: it is fetched once.
  std::unordered_set<std::string> queued;
  for (const auto& [name, object] : index.objects) {
    // The hash names a file and a URL path: only a well-formed digest may do that.
    if (!os::is_sha1_hex(object.hash))
      return fail(CoreError::download(util::format_text(kUnsafeAssetHash, object.hash)));
    // A hash starting with ab12 is stored in the folder "ab" under its full name, and the URL has
    // the same two parts. The digest check above guarantees that the two characters exist.
    const std::string prefix = object.hash.substr(0, 2);
    auto file = objects_dir / prefix / object.hash;
    // Presence alone counts as cached here; size and digest go into the task for objects still to
    // be fetched.
    if (exists_at(file)) continue;
    // insert reports false for a hash already queued, so three missing names of which two share a
    // hash give two tasks.
    if (!queued.insert(object.hash).second) continue;
    tasks.push_back(download::DownloadTask{
        .url = fmt::format("{}/{}/{}", base, prefix, object.hash),
        .dest_path = std::move(file),
        .expected_size = object.size,
        .checksum = download::Checksum{download::HashAlgorithm::sha1, object.hash},
    });
  }
  return tasks;
}

Result<void> download_assets(const download::DownloadManager& downloads, std::size_t limit,
                             const std::filesystem::path& cache_dir, const AssetIndex& index,
                             std::string_view resources_url, download::BatchProgress progress) {
  // The whole list is built before any transfer starts, so one malformed hash fails the call with
  // nothing downloaded.
  TORV_TRY(auto tasks, missing_asset_tasks(cache_dir, index, resources_url));
  if (tasks.empty()) {
    spdlog::info(kAllAssetsCached);
    return {};
  }
  spdlog::info(kDownloadingAssets, tasks.size());
  return downloads.fetch_batch(std::move(tasks), {limit, std::move(progress)});
}

}  // namespace torv::minecraft
