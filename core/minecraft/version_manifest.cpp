/*
 * Turns version manifests, version documents and installed loader profiles from raw text into
 * typed records, and works out where a client jar belongs before fetching it. The functions share
 * no state, and the caller links them: an entry from find_version carries the url and sha1 that
 * fetch_version_json takes, and the parsed document's downloads.client is what download_client_jar
 * needs. Fetch, lookup and version id failures become Download errors, while unreadable or
 * malformed installed profiles become Launch errors.
 */
#include "core/minecraft/version_manifest.hpp"

#include <fmt/format.h>

#include "core/download/checksum.hpp"
#include "core/download/manager.hpp"
#include "core/net/http_client.hpp"
#include "core/os/confine.hpp"
#include "core/os/files.hpp"
#include "core/util/format.hpp"
#include "core/util/utf8.hpp"

namespace torv::minecraft {

namespace {
constexpr std::string_view kRelease = "release";
constexpr std::string_view kSnapshot = "snapshot";

// Passes on the bare I/O error without naming the file's role, so each profile reader can put its
// own "Read ... profile" text in front.
Result<std::string> read_text_file(const std::filesystem::path& file) {
  auto text = os::read_whole_file(file);
  if (!text) return fail(CoreError::io_errno(text.error()));
  return std::move(*text);
}
}  // namespace

json::ReadResult<VersionManifest> parse_version_manifest(std::string_view text) {
  return json::read_text<VersionManifest>(text);
}

Result<VersionManifest> fetch_version_manifest(const net::HttpClient& client, const std::string& manifest_url) {
  auto response = client.get(manifest_url);
  if (!response) return fail(CoreError::download(util::format_text(kFetchManifestFailed, response.error().message)));
  // The status is not looked at: an error page fails as a manifest that does not parse.
  auto manifest = parse_version_manifest(response->body);
  if (!manifest) return fail(CoreError::download(util::format_text(kParseManifestFailed, manifest.error().text())));
  return std::move(*manifest);
}

// Scans in manifest order with an exact, case-sensitive comparison. The entry is returned as a
// copy, so it stays valid after the manifest is gone.
Result<VersionEntry> find_version(const VersionManifest& manifest, std::string_view id) {
  for (const auto& entry : manifest.versions)
    if (entry.id == id) return entry;
  return fail(CoreError::download(util::format_text(kVersionNotFound, id)));
}

std::vector<std::string> list_version_ids(const VersionManifest& manifest, bool include_snapshots) {
  std::vector<std::string> ids;
  // An entry whose type is neither of the two constants is left out even when snapshots are asked
  // for.
  for (const auto& entry : manifest.versions)
    if (entry.type == kRelease || (include_snapshots && entry.type == kSnapshot)) ids.push_back(entry.id);
  return ids;
}

json::ReadResult<VersionJson> parse_version_json(std::string_view bytes) { return json::read_text<VersionJson>(bytes); }

json::ReadResult<ForgeProfile> parse_forge_profile(std::string_view text) {
  return json::read_text<ForgeProfile>(text);
}

json::ReadResult<NeoForgeInstalledProfile> parse_neoforge_installed_profile(std::string_view text) {
  return json::read_text<NeoForgeInstalledProfile>(text);
}

// Parsing comes before the digest check, so a body that fails both is reported as a parse failure.
// The parsed document is handed out only once the check has passed or there was no digest to
// check.
Result<VersionJson> fetch_version_json(const net::HttpClient& client, const std::string& url,
                                       const std::optional<std::string>& expected_sha1) {
  auto response = client.get(url);
  if (!response) return fail(CoreError::download(util::format_text(kFetchVersionJsonFailed, response.error().message)));
  auto version = parse_version_json(response->body);
  if (!version) return fail(CoreError::download(util::format_text(kParseVersionJsonFailed, version.error().text())));
  if (expected_sha1) {
    // Surrounding whitespace would spoil the comparison. A digest of blanks alone trims to empty
    // and skips the check, just as a missing one does.
    std::string expected = std::string(util::trim_unicode(*expected_sha1));
    if (!expected.empty()) {
      download::ChecksumHasher hasher(download::HashAlgorithm::sha1);
      // The hash covers the body as received, not the parsed record, which keeps only the
      // described fields.
      hasher.update(response->body);
      std::string actual = std::move(hasher).finish();
      if (!download::digest_matches(actual, expected))
        return fail(CoreError::download(fmt::format(kVerifyVersionJsonFailed, expected, actual)));
    }
  }
  return std::move(*version);
}

Result<ForgeProfile> read_forge_profile(const std::filesystem::path& file) {
  auto text = read_text_file(file);
  if (!text) return fail(CoreError::launch(util::format_text(kReadForgeProfileFailed, text.error().message())));
  auto profile = parse_forge_profile(*text);
  if (!profile) return fail(CoreError::launch(util::format_text(kParseForgeProfileFailed, profile.error().text())));
  return std::move(*profile);
}

Result<NeoForgeInstalledProfile> read_neoforge_installed_profile(const std::filesystem::path& file) {
  auto text = read_text_file(file);
  if (!text) return fail(CoreError::launch(util::format_text(kReadNeoForgeProfileFailed, text.error().message())));
  auto profile = parse_neoforge_installed_profile(*text);
  if (!profile) return fail(CoreError::launch(util::format_text(kParseNeoForgeProfileFailed, profile.error().text())));
  return std::move(*profile);
}

Result<std::filesystem::path> client_jar_path(const std::filesystem::path& cache_dir, std::string_view version_id) {
  std::string file = std::string(version_id) + ".jar";
  // The id serves as a directory name and, with the suffix, as a file name, so both forms must
  // pass before a path is built. For example, "1.20.1" gives versions/1.20.1/1.20.1.jar.
  if (!os::is_plain_file_name(version_id) || !os::is_plain_file_name(file))
    return fail(CoreError::download(util::format_text(kUnsafeVersionId, version_id)));
  return cache_dir / "versions" / std::string(version_id) / file;
}

Result<std::filesystem::path> download_client_jar(const download::DownloadManager& downloads,
                                                  const std::filesystem::path& cache_dir, std::string_view version_id,
                                                  const DownloadInfo& client) {
  // Resolving the path first makes a bad id fail before anything is requested.
  TORV_TRY(auto path, client_jar_path(cache_dir, version_id));
  std::optional<download::Checksum> checksum;
  std::string sha1 = std::string(util::trim_unicode(client.sha1));
  // With a blank sha1 the checksum stays unset, so the fetch gets only the size to go by.
  if (!sha1.empty()) checksum = download::Checksum{download::HashAlgorithm::sha1, sha1};
  // A jar already there with the expected size is kept unread: hashing 25-30 MB again on every
  // Play is most of a warm launch's work, and a jar of any other size is fetched again.
  TORV_TRY_VOID(downloads.fetch({client.url, path, client.size, checksum, download::ExistingFile::TrustSize}));
  return path;
}

}  // namespace torv::minecraft
