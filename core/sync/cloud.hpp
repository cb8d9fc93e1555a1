#pragma once
// The platform's world API: the records it answers, read strictly, and the typed rows of the
// platform client. Every failure is an Http error naming its operation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/platform_client/client.hpp"
#include "core/sync/db.hpp"
#include "core/sync/records.hpp"

namespace torv::sync {

struct CloudLease {
  std::string device_id;
  std::string device_label;
  std::string expires_at;  // RFC 3339
};
TORV_JSON_RECORD(CloudLease, device_id, device_label, expires_at)

struct CloudWorld {
  std::string world_id;
  std::string display_name;
  std::int32_t current_version = 0;
  std::int64_t size_bytes = 0;
  std::string updated_at;
  std::optional<std::string> last_played_at;
  std::optional<CloudLease> lease;
};
TORV_JSON_RECORD(CloudWorld, world_id, display_name, current_version, size_bytes, updated_at, last_played_at, lease)

struct WorldListResponse {
  std::vector<CloudWorld> worlds;
  std::int64_t total = 0;
};
TORV_JSON_RECORD(WorldListResponse, worlds, total)

struct LeaseAcquireResponse {
  bool acquired = false;
  std::optional<std::string> expires_at;
  std::optional<CloudLease> held_by;
};
TORV_JSON_RECORD(LeaseAcquireResponse, acquired, expires_at, held_by)

struct WorldDetailResponse {
  std::string world_id;
  std::int32_t current_version = 0;
  json::Value manifest;
  std::string download_url;
  std::int64_t size_bytes = 0;
  std::string zip_sha256;
  std::int64_t expires_in = 0;
};
TORV_JSON_RECORD(WorldDetailResponse, world_id, current_version, manifest, download_url, size_bytes, zip_sha256,
                 expires_in)

struct WorldUploadResponse {
  std::string upload_url;
  std::int32_t version_number = 0;
  std::string r2_key;
  std::int64_t expires_in = 0;
};
TORV_JSON_RECORD(WorldUploadResponse, upload_url, version_number, r2_key, expires_in)

struct WorldUploadCommitResponse {
  std::string world_id;
  std::int32_t version_number = 0;
  std::int64_t size_bytes = 0;
};
TORV_JSON_RECORD(WorldUploadCommitResponse, world_id, version_number, size_bytes)

inline constexpr std::int64_t LEASE_TTL_SECONDS = 600;

Result<WorldListResponse> list_worlds(const platform_client::PlatformContext& ctx, const std::string& token);
// The version the platform calls current; no version is ever asked for.
Result<WorldDetailResponse> get_world(const platform_client::PlatformContext& ctx, const std::string& token,
                                      const std::string& world_id);
// The same, none when the platform does not know the world or holds no version of it (404).
Result<std::optional<WorldDetailResponse>> find_world(const platform_client::PlatformContext& ctx,
                                                      const std::string& token, const std::string& world_id);
Result<WorldUploadResponse> request_world_upload(const platform_client::PlatformContext& ctx, const std::string& token,
                                                 const std::string& world_id, const WorldUploadRequest& body);
// The body's keys go out sorted: manifest, version_number, zip_sha256.
Result<WorldUploadCommitResponse> commit_world_upload(const platform_client::PlatformContext& ctx,
                                                      const std::string& token, const std::string& world_id,
                                                      std::int32_t version_number, const std::string& zip_sha256,
                                                      const json::Value& manifest);
Result<LeaseAcquireResponse> acquire_lease(const platform_client::PlatformContext& ctx, const std::string& token,
                                           const std::string& world_id, const std::string& device_id,
                                           const std::string& device_label);
Result<LeaseAcquireResponse> take_over_lease(const platform_client::PlatformContext& ctx, const std::string& token,
                                             const std::string& world_id, const std::string& device_id,
                                             const std::string& device_label);

// One cloud world as the window and local tools see it.
struct CloudWorldEntry {
  std::string world_id;
  std::string display_name;
  std::int32_t current_version = 0;
  std::int64_t size_bytes = 0;
  std::string updated_at;
  std::optional<std::string> last_played_at;
  std::optional<LeaseStatus> lease;
};
TORV_JSON_RECORD(CloudWorldEntry, world_id, display_name, current_version, size_bytes, updated_at, last_played_at,
                 lease)

// The platform's worlds in its order; a lease holder is never marked as this device.
Result<std::vector<CloudWorldEntry>> list_cloud_worlds(const platform_client::PlatformContext& ctx,
                                                       const std::string& token);

// True only when the answer's "released" member is the boolean true.
Result<bool> release_lease(const platform_client::PlatformContext& ctx, const std::string& token,
                           const std::string& world_id, const std::string& device_id);

// GETs the world ZIP from the handed-out download address, its body handed to `sink` as it
// arrives (false stops the transfer); an error page is never handed on. No token, as for the
// upload. Answers the number of bytes received.
Result<std::uint64_t> stream_world_zip(const platform_client::PlatformContext& ctx, const std::string& download_url,
                                       const std::function<bool(std::string_view)>& sink);

// PUTs the world ZIP to the pre-signed upload URL, streamed from its file. No token: the URL
// itself is the permission.
Result<void> upload_world_zip(const platform_client::PlatformContext& ctx, const std::string& upload_url,
                              const std::filesystem::path& zip_file);

}  // namespace torv::sync
