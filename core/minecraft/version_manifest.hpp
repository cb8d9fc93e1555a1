#pragma once
// The version manifest (every game version and where its document lies), the version documents
// themselves, and the version profiles that the Forge and NeoForge installers leave behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/minecraft/library.hpp"
#include "core/minecraft/rules.hpp"

namespace torv::net {
class HttpClient;
}
namespace torv::download {
class DownloadManager;
}

namespace torv::minecraft {

inline constexpr std::string_view kFetchManifestFailed = "Fetch version manifest: {}";
inline constexpr std::string_view kParseManifestFailed = "Parse version manifest: {}";
inline constexpr std::string_view kVersionNotFound = "MC version {} not found";
inline constexpr std::string_view kFetchVersionJsonFailed = "Fetch version JSON: {}";
inline constexpr std::string_view kParseVersionJsonFailed = "Parse version JSON: {}";
inline constexpr std::string_view kVerifyVersionJsonFailed = "Verify version JSON: sha1 mismatch (expected {}, got {})";
inline constexpr std::string_view kReadForgeProfileFailed = "Read Forge profile: {}";
inline constexpr std::string_view kParseForgeProfileFailed = "Parse Forge profile: {}";
inline constexpr std::string_view kReadNeoForgeProfileFailed = "Read NeoForge profile: {}";
inline constexpr std::string_view kParseNeoForgeProfileFailed = "Parse NeoForge profile: {}";
inline constexpr std::string_view kUnsafeVersionId = "Invalid version id: {}";

// ---- manifest ------------------------------------------------------------------------------

struct LatestVersions {
  std::string release;
  std::string snapshot;
};
inline auto torv_json_describe(const LatestVersions*) {
  return json::record<LatestVersions>("LatestVersions", json::field("release", &LatestVersions::release),
                                      json::field("snapshot", &LatestVersions::snapshot));
}

struct VersionEntry {
  std::string id;
  std::string type;
  std::string url;
  std::string sha1;
};
inline auto torv_json_describe(const VersionEntry*) {
  return json::record<VersionEntry>("VersionEntry", json::field("id", &VersionEntry::id),
                                    json::field("type", &VersionEntry::type), json::field("url", &VersionEntry::url),
                                    json::field("sha1", &VersionEntry::sha1));
}

struct VersionManifest {
  LatestVersions latest;
  std::vector<VersionEntry> versions;
};
inline auto torv_json_describe(const VersionManifest*) {
  return json::record<VersionManifest>("VersionManifest", json::field("latest", &VersionManifest::latest),
                                       json::field("versions", &VersionManifest::versions));
}

// One GET of the manifest at `manifest_url` (Hosts::version_manifest_url). Download errors.
Result<VersionManifest> fetch_version_manifest(const net::HttpClient& client, const std::string& manifest_url);
json::ReadResult<VersionManifest> parse_version_manifest(std::string_view text);

// The first entry whose id equals `id`, or Download "MC version {} not found".
Result<VersionEntry> find_version(const VersionManifest& manifest, std::string_view id);

// Ids of the releases, and of the snapshots too when asked, in manifest order.
std::vector<std::string> list_version_ids(const VersionManifest& manifest, bool include_snapshots);

// ---- version document ----------------------------------------------------------------------

struct AssetIndexRef {
  std::string id;
  std::string url;
  std::string sha1;
  std::uint64_t total_size = 0;
};
inline auto torv_json_describe(const AssetIndexRef*) {
  return json::record<AssetIndexRef>("AssetIndexRef", json::field("id", &AssetIndexRef::id),
                                     json::field("url", &AssetIndexRef::url), json::field("sha1", &AssetIndexRef::sha1),
                                     json::field("totalSize", &AssetIndexRef::total_size));
}

struct DownloadInfo {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};
inline auto torv_json_describe(const DownloadInfo*) {
  return json::record<DownloadInfo>("DownloadInfo", json::field("url", &DownloadInfo::url),
                                    json::field("sha1", &DownloadInfo::sha1), json::field("size", &DownloadInfo::size));
}

struct VersionDownloads {
  DownloadInfo client;
};
inline auto torv_json_describe(const VersionDownloads*) {
  return json::record<VersionDownloads>("VersionDownloads", json::field("client", &VersionDownloads::client));
}

struct VersionJson {
  std::string id;
  std::string main_class;
  std::vector<Library> libraries;
  AssetIndexRef asset_index;
  VersionDownloads downloads;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;
};
inline auto torv_json_describe(const VersionJson*) {
  return json::record<VersionJson>(
      "VersionJson", json::field("id", &VersionJson::id), json::field("mainClass", &VersionJson::main_class),
      json::field("libraries", &VersionJson::libraries), json::field("assetIndex", &VersionJson::asset_index),
      json::field("downloads", &VersionJson::downloads),
      json::field("arguments", &VersionJson::arguments, json::kDefault),
      json::field("minecraftArguments", &VersionJson::minecraft_arguments, json::kDefault));
}

// The two installed loader profiles: same fields, kept apart so errors name the right one.
struct ForgeProfile {
  std::string id;
  std::string main_class;
  std::vector<Library> libraries;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;
};
inline auto torv_json_describe(const ForgeProfile*) {
  return json::record<ForgeProfile>(
      "ForgeProfile", json::field("id", &ForgeProfile::id), json::field("mainClass", &ForgeProfile::main_class),
      json::field("libraries", &ForgeProfile::libraries, json::kDefault),
      json::field("arguments", &ForgeProfile::arguments, json::kDefault),
      json::field("minecraftArguments", &ForgeProfile::minecraft_arguments, json::kDefault));
}

struct NeoForgeInstalledProfile {
  std::string id;
  std::string main_class;
  std::vector<Library> libraries;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;
};
inline auto torv_json_describe(const NeoForgeInstalledProfile*) {
  return json::record<NeoForgeInstalledProfile>(
      "NeoForgeInstalledProfile", json::field("id", &NeoForgeInstalledProfile::id),
      json::field("mainClass", &NeoForgeInstalledProfile::main_class),
      json::field("libraries", &NeoForgeInstalledProfile::libraries, json::kDefault),
      json::field("arguments", &NeoForgeInstalledProfile::arguments, json::kDefault),
      json::field("minecraftArguments", &NeoForgeInstalledProfile::minecraft_arguments, json::kDefault));
}

// One GET of `url`, read as a version document. When `expected_sha1` is given and not blank,
// the body must match it: a document is code that decides what gets run.
Result<VersionJson> fetch_version_json(const net::HttpClient& client, const std::string& url,
                                       const std::optional<std::string>& expected_sha1 = std::nullopt);
json::ReadResult<VersionJson> parse_version_json(std::string_view bytes);
json::ReadResult<ForgeProfile> parse_forge_profile(std::string_view text);
json::ReadResult<NeoForgeInstalledProfile> parse_neoforge_installed_profile(std::string_view text);

// Reads an installed profile file: Launch "Read/Parse Forge profile: {}".
Result<ForgeProfile> read_forge_profile(const std::filesystem::path& file);
Result<NeoForgeInstalledProfile> read_neoforge_installed_profile(const std::filesystem::path& file);

// ---- client jar ----------------------------------------------------------------------------

// <cache>/versions/<id>/<id>.jar; the id must be a plain file name.
Result<std::filesystem::path> client_jar_path(const std::filesystem::path& cache_dir, std::string_view version_id);

// Fetches the client jar of `version_id` with its size and SHA-1 into the version cache and
// returns its path. A jar already there is kept only when its digest matches.
Result<std::filesystem::path> download_client_jar(const download::DownloadManager& downloads,
                                                  const std::filesystem::path& cache_dir, std::string_view version_id,
                                                  const DownloadInfo& client);

}  // namespace torv::minecraft
