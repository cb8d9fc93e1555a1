/*
 * Plain data structs, each followed by a TORV_JSON_RECORD line that lists its fields for the JSON
 * mapping. A struct and its list have to change together, in the same order.
 */
#pragma once
// World sync records: the window's arguments and the bodies sent to the platform's world API. Field order is the JSON
// order.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/read.hpp"
#include "core/json/value.hpp"

namespace torv::sync {

struct LeaseArgs {
  std::string world_id;
};
TORV_JSON_RECORD(LeaseArgs, world_id)

struct PullCloudWorldArgs {
  std::string world_id;
  std::string target_instance_id;
};
TORV_JSON_RECORD(PullCloudWorldArgs, world_id, target_instance_id)

struct WorldUploadRequest {
  std::string display_name;
  json::Value manifest;
  std::string expected_zip_sha256;
  std::int64_t size_bytes = 0;
  std::string device_id;
  std::string device_label;
  // Optional, so that "no generation" stays distinct from an empty string; loader_version below
  // works the same way.
  std::optional<std::string> generation_id;
  std::string mc_version;
  std::string loader;
  std::optional<std::string> loader_version;
};
TORV_JSON_RECORD(WorldUploadRequest, display_name, manifest, expected_zip_sha256, size_bytes, device_id, device_label,
                 generation_id, mc_version, loader, loader_version)

struct LeaseRequest {
  std::string device_id;
  std::string device_label;
  // Ten minutes, for a caller that sets no time of its own.
  std::int64_t ttl_seconds = 600;
};
TORV_JSON_RECORD(LeaseRequest, device_id, device_label, ttl_seconds)

struct LeaseReleaseRequest {
  std::string device_id;
};
TORV_JSON_RECORD(LeaseReleaseRequest, device_id)

}  // namespace torv::sync
