#pragma once
// Asset indexes (one cached copy per index id) and the shared, hash-addressed object store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/minecraft/version_manifest.hpp"

namespace torv::minecraft {

inline constexpr std::string_view kFetchAssetIndexFailed = "Fetch asset index: {}";
inline constexpr std::string_view kReadAssetIndexFailed = "Read asset index: {}";
inline constexpr std::string_view kParseAssetIndexFailed = "Parse asset index: {}";
inline constexpr std::string_view kVerifyAssetIndexFailed = "Verify asset index: sha1 mismatch (expected {}, got {})";
inline constexpr std::string_view kReadCachedAssetIndexFailed = "Read cached asset index: {}";
inline constexpr std::string_view kParseCachedAssetIndexFailed = "Parse cached asset index: {}";
inline constexpr std::string_view kUnsafeAssetIndexId = "Invalid asset index id: {}";
inline constexpr std::string_view kUnsafeAssetHash = "Invalid asset hash: {}";
inline constexpr std::string_view kAllAssetsCached = "All assets already cached";
inline constexpr std::string_view kDownloadingAssets = "Downloading {} asset objects...";

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};
inline auto torv_json_describe(const AssetObject*) {
  return json::record<AssetObject>("AssetObject", json::field("hash", &AssetObject::hash),
                                   json::field("size", &AssetObject::size));
}

struct AssetIndex {
  std::unordered_map<std::string, AssetObject> objects;  // asset name -> object
};
inline auto torv_json_describe(const AssetIndex*) {
  return json::record<AssetIndex>("AssetIndex", json::field("objects", &AssetIndex::objects));
}

json::ReadResult<AssetIndex> parse_asset_index(std::string_view text);

// <cache>/assets/indexes/<id>.json, the id checked first.
Result<std::filesystem::path> asset_index_path(const std::filesystem::path& cache_dir, std::string_view id);

// The index of `ref`: from the cache when a copy there parses and matches `ref.sha1`, else
// fetched from `ref.url`, checked, and only then stored (temp file + rename) for later loads.
Result<AssetIndex> load_asset_index(const net::HttpClient& client, const std::filesystem::path& cache_dir,
                                    const AssetIndexRef& ref);

// The downloads of the objects that are missing from <cache>/assets/objects (one per hash).
Result<std::vector<download::DownloadTask>> missing_asset_tasks(const std::filesystem::path& cache_dir,
                                                                const AssetIndex& index,
                                                                std::string_view resources_url);

// Downloads the missing objects as one batch under `limit`; `resources_url` is the base of the
// object URLs (Hosts::resources_url).
Result<void> download_assets(const download::DownloadManager& downloads, std::size_t limit,
                             const std::filesystem::path& cache_dir, const AssetIndex& index,
                             std::string_view resources_url, download::BatchProgress progress = {});

}  // namespace torv::minecraft
