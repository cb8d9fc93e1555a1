#pragma once
// Maven repositories as the loaders use them: artifact paths from coordinates, version texts that
// are safe to put into paths and URLs, and artifact downloads checked against the checksum file
// that the repository publishes beside each artifact.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/checksum.hpp"
#include "core/download/manager.hpp"
#include "core/error.hpp"

namespace torv::loader {

// Most loader library downloads in flight at once, whatever the download setting says.
inline constexpr std::size_t kLoaderLibraryConcurrency = 8;

// Texts of the checked artifact download.
inline constexpr std::string_view kFetchChecksumFailed = "Fetch checksum {}: {}";
inline constexpr std::string_view kFetchChecksumStatus = "Fetch checksum {}: HTTP {}";
inline constexpr std::string_view kInvalidChecksumFile = "Invalid checksum file {}";
inline constexpr std::string_view kNoChecksumOverHttp =
    "Download {}: the repository publishes no checksum and the address is not https";
inline constexpr std::string_view kNoChecksumWarning = "No checksum published for {}; downloading it unverified";
inline constexpr std::string_view kUnsafeCoordinate = "Unsafe library coordinate from metadata: {}";
inline constexpr std::string_view kUnsafeArtifactPath = "Unsafe library path from metadata: {}";
inline constexpr std::string_view kUnsafeVersion = "Unsafe loader version: {}";

// The repository path of a coordinate "group:artifact:version[:more]":
// "group/with/slashes/artifact/version/artifact-version.jar" (parts after the third ignored);
// a coordinate of fewer than three parts comes back with every ":" replaced by "/". None when
// the path would hold an empty, "." or ".." component, a backslash or a control character: a
// coordinate from outside never names a place outside the library folder.
std::optional<std::string> maven_artifact_path(std::string_view coordinate);

// A loader or game version that may become one path component and one URL segment: 1 to 128
// characters of [A-Za-z0-9._+-], and not "." or "..".
bool is_safe_version_text(std::string_view version);

// The digest that the repository publishes beside `artifact_url` (`.sha1`, else `.sha256`), or
// none when it publishes neither (both answer 404). Other statuses and transport failures are
// Download errors; so is a checksum file that does not start with a hexadecimal digest of the
// right length.
Result<std::optional<download::Checksum>> fetch_maven_checksum(const net::HttpClient& client,
                                                               const std::string& artifact_url);

// Downloads a jar that will be run or put on a class path: with the published checksum when
// there is one; without one only over https (or from this machine), with a warning in the log.
// A file already at `dest` is kept without a request: it was checked when it landed.
Result<void> download_verified_artifact(const download::DownloadManager& downloads, const std::string& url,
                                        const std::filesystem::path& dest);

// Whether a download from `url` may go on without a checksum (https, or http to this machine):
// the URL to download from, as the transport reads it, or none.
std::optional<std::string> unverified_download_allowed(std::string_view url);
// The failure of a download without a checksum from `url`, an address that is not https (or a
// redirect hop of such a download that leads to one).
CoreError no_checksum_over_http(std::string_view url);
// A download of `dest` from `url` with nothing to check its bytes: only from an https address or
// this machine, every redirect hop included.
download::DownloadTask unverified_download(std::string url, std::filesystem::path dest,
                                           download::ExistingFile existing = download::ExistingFile::TrustSize);

}  // namespace torv::loader
