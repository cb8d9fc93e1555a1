#pragma once
// Argument records the window sends, result records the command layer writes, and the request
// bodies sent to the platform API. Field order is the JSON order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"

namespace torv::api {

struct LeaseArgs {
  std::string world_id;
};
TORV_JSON_RECORD(LeaseArgs, world_id)

struct PullCloudWorldArgs {
  std::string world_id;
  std::string target_instance_id;
};
TORV_JSON_RECORD(PullCloudWorldArgs, world_id, target_instance_id)

struct ApplyIterationArgs {
  std::string iteration_id;
};
TORV_JSON_RECORD(ApplyIterationArgs, iteration_id)

struct CrashSummaryDto {
  std::optional<std::string> description;
  std::optional<std::string> exception;
  std::optional<std::string> mc_version;
  std::optional<std::string> timestamp;
};
TORV_JSON_RECORD(CrashSummaryDto, description, exception, mc_version, timestamp)

struct RequestIterationArgs {
  std::string instance_id;
  std::string generation_id;
  std::int32_t prior_version = 0;
  std::optional<std::string> mod_side;
  std::string log_tail;
  std::optional<std::string> user_note;
  std::optional<CrashSummaryDto> crash_summary;
};
TORV_JSON_RECORD(RequestIterationArgs, instance_id, generation_id, prior_version, mod_side, log_tail, user_note,
                 crash_summary)

// Launch overrides of a profile; ranges are checked by the profile code, not the reader.
struct ProfileOverrides {
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::string> java_args;
  std::optional<std::string> env_vars;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<bool> fullscreen;
  std::optional<std::string> java_path;
};
TORV_JSON_RECORD(ProfileOverrides, memory_mb, java_args, env_vars, window_width, window_height, fullscreen, java_path)

struct ReadFileArgs {
  std::string path;
};
TORV_JSON_RECORD(ReadFileArgs, path)
struct ListDirectoryArgs {
  std::string path;
};
TORV_JSON_RECORD(ListDirectoryArgs, path)
struct FindFilesArgs {
  std::string pattern;
};
TORV_JSON_RECORD(FindFilesArgs, pattern)
struct GrepFilesArgs {
  std::string pattern;
  std::optional<std::string> path;
};
TORV_JSON_RECORD(GrepFilesArgs, pattern, path)
struct WriteFileArgs {
  std::string path;
  std::string content;
};
TORV_JSON_RECORD(WriteFileArgs, path, content)
struct EditFileArgs {
  std::string path;
  std::string old_str;
  std::string new_str;
};
TORV_JSON_RECORD(EditFileArgs, path, old_str, new_str)

struct TorvMod {
  std::string generation_id;
  std::string mod_name;
  std::optional<std::string> mod_id;
  std::string game;
  std::string platform;
  std::string game_version;
  std::optional<std::string> mod_side;
  std::int32_t latest_version = 0;
  std::string status;
  std::string created_at;
  std::string updated_at;
};
TORV_JSON_RECORD(TorvMod, generation_id, mod_name, mod_id, game, platform, game_version, mod_side, latest_version,
                 status, created_at, updated_at)

struct GrepMatch {
  std::string path;
  std::uint64_t line_number = 0;
  std::string line;
};
TORV_JSON_RECORD(GrepMatch, path, line_number, line)

struct DirectoryEntry {
  std::string name;
  bool is_dir = false;
  std::optional<std::uint64_t> size;
};
TORV_JSON_RECORD(DirectoryEntry, name, is_dir, size)

struct ApplyIterationResult {
  std::string instance_id;
  std::string generation_id;
  std::int32_t new_version = 0;
  std::string jar_path;
};
TORV_JSON_RECORD(ApplyIterationResult, instance_id, generation_id, new_version, jar_path)

struct IterateRequest {
  std::int32_t prior_version = 0;
  std::string error_logs;
  std::optional<std::string> user_note;
  std::optional<CrashSummaryDto> crash_summary;
  std::optional<std::string> mod_side;
};
[[maybe_unused]] inline auto torv_json_describe(const IterateRequest*) {
  using R = IterateRequest;
  using namespace torv::json;
  return record<R>("IterateRequest", field("prior_version", &R::prior_version), field("error_logs", &R::error_logs),
                   field("user_note", &R::user_note, kSkipIfNone),
                   field("crash_summary", &R::crash_summary, kSkipIfNone),
                   field("mod_side", &R::mod_side, kSkipIfNone));
}

struct ModrinthModRef {
  std::string project_id;
  std::string version_id;
  std::optional<std::string> sha512;
  std::optional<std::string> file_name;
};
TORV_JSON_RECORD(ModrinthModRef, project_id, version_id, sha512, file_name)

struct WorldUploadRequest {
  std::string display_name;
  json::Value manifest;
  std::string expected_zip_sha256;
  std::int64_t size_bytes = 0;
  std::string device_id;
  std::string device_label;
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
  std::int64_t ttl_seconds = 600;
};
TORV_JSON_RECORD(LeaseRequest, device_id, device_label, ttl_seconds)

struct LeaseReleaseRequest {
  std::string device_id;
};
TORV_JSON_RECORD(LeaseReleaseRequest, device_id)

enum class InviteStatus { Pending, Accepted, Declined, Revoked, Expired };
TORV_JSON_ENUM(InviteStatus, {InviteStatus::Pending, "PENDING"}, {InviteStatus::Accepted, "ACCEPTED"},
               {InviteStatus::Declined, "DECLINED"}, {InviteStatus::Revoked, "REVOKED"},
               {InviteStatus::Expired, "EXPIRED"})

}  // namespace torv::api
