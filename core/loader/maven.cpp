/*
 * Turns library coordinates into repository paths and downloads loader jars against the digest
 * published beside them. download_verified_artifact ties the download side together: it keeps a
 * file that is already there, else asks fetch_maven_checksum for a digest and hands the manager a
 * task that carries it. When the repository has no digest, the URL must first pass
 * unverified_download_allowed, and the task then comes from unverified_download. Coordinates are
 * checked as finished paths, after their separators have been replaced.
 */
#include "core/loader/maven.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <system_error>

#include "core/download/manager.hpp"
#include "core/loader/url.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/os/confine.hpp"
#include "core/util/text.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

namespace {

// Empty parts are kept: "a//b" split at "/" gives "a", "" and "b", and an empty text gives one
// empty part. The parts are views, so `text` must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string replace_all(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

bool all_components_plain(std::string_view path) {
  for (auto part : split(path, '/'))
    if (!os::is_plain_file_name(part)) return false;
  return true;
}

bool is_hex(std::string_view s) {
  // The bytes are read as unsigned because std::isxdigit is undefined for negative values other
  // than EOF.
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return !s.empty();
}

// The first word of a checksum file ("<hex>" or "<hex>  <file name>").
std::optional<std::string> checksum_word(std::string_view body, std::size_t hex_len) {
  std::size_t i = 0;
  while (i < body.size() && util::is_ascii_space(body[i])) ++i;
  std::size_t j = i;
  while (j < body.size() && !util::is_ascii_space(body[j])) ++j;
  std::string_view word = body.substr(i, j - i);
  // The whole word must fit: a longer run of hex digits is refused, not cut to length.
  if (word.size() != hex_len || !is_hex(word)) return std::nullopt;
  return std::string(word);
}

}  // namespace

std::optional<std::string> maven_artifact_path(std::string_view coordinate) {
  auto parts = split(coordinate, ':');
  std::string path;
  if (parts.size() >= 3) {
    std::string group = replace_all(parts[0], '.', '/');
    std::string artifact(parts[1]);
    std::string version(parts[2]);
    // "net.example:lib:1.2" becomes "net/example/lib/1.2/lib-1.2.jar": only the group's dots turn
    // into folders, so the version keeps its own.
    path = fmt::format("{}/{}/{}/{}-{}.jar", group, artifact, version, artifact, version);
  } else {
    path = replace_all(coordinate, ':', '/');
  }
  // Checked on the finished path, since replacing can create bad components: the group "a..b"
  // turns into "a//b", whose empty middle part is refused.
  if (!all_components_plain(path)) return std::nullopt;
  return path;
}

bool is_safe_version_text(std::string_view version) { return os::is_safe_version_name(version); }

std::optional<std::string> unverified_download_allowed(std::string_view url) {
  auto read = net::https_or_loopback_url(url);
  if (!read) return std::nullopt;
  return std::move(read->text);
}

CoreError no_checksum_over_http(std::string_view url) {
  return CoreError::download(fmt::format(kNoChecksumOverHttp, net::strip_query(std::string(url))));
}

download::DownloadTask unverified_download(std::string url, fs::path dest, download::ExistingFile existing) {
  download::DownloadTask task{std::move(url), std::move(dest), std::nullopt, std::nullopt, existing};
  // Passed as a function and not called here, because the refused address may be a redirect hop
  // that is known only during the download.
  task.https_or_loopback = no_checksum_over_http;
  return task;
}

Result<std::optional<download::Checksum>> fetch_maven_checksum(const net::HttpClient& client,
                                                               const std::string& artifact_url) {
  struct Kind {
    const char* suffix;
    download::HashAlgorithm algorithm;
    std::size_t hex_len;
  };
  for (const Kind& kind :
       {Kind{".sha1", download::HashAlgorithm::sha1, 40}, Kind{".sha256", download::HashAlgorithm::sha256, 64}}) {
    std::string url = artifact_url + kind.suffix;
    auto response = client.get(url);
    std::string shown = net::strip_query(url);
    if (!response) return fail(CoreError::download(fmt::format(kFetchChecksumFailed, shown, response.error().message)));
    // Only a 404 means "not published". If another status, such as 503, also moved on, a passing
    // server error could end in a download without a digest.
    if (response->status == 404) continue;
    if (!response->ok())
      return fail(CoreError::download(fmt::format(kFetchChecksumStatus, shown, response->status_text())));
    auto word = checksum_word(response->body, kind.hex_len);
    if (!word) return fail(CoreError::download(fmt::format(kInvalidChecksumFile, shown)));
    return download::Checksum{kind.algorithm, *word};
  }
  // A success that holds nothing, which the caller must tell apart from a failed fetch.
  return std::optional<download::Checksum>{};
}

Result<void> download_verified_artifact(const download::DownloadManager& downloads, const std::string& url,
                                        const fs::path& dest) {
  std::error_code ec;
  // The entry itself is looked at, without following a link. A status that fails with an error
  // goes on to the download.
  if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found && !ec) return {};
  TORV_TRY(auto checksum, fetch_maven_checksum(downloads.client(), url));
  if (!checksum) {
    auto allowed = unverified_download_allowed(url);
    if (!allowed) return fail(no_checksum_over_http(url));
    spdlog::warn(kNoChecksumWarning, net::strip_query(url));
    return downloads.fetch(unverified_download(std::move(*allowed), dest, download::ExistingFile::VerifyDigest));
  }
  return downloads.fetch({url, dest, std::nullopt, checksum, download::ExistingFile::VerifyDigest});
}

}  // namespace torv::loader
