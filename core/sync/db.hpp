#pragma once
// The `world` and `world_lease` tables: what this device knows about the worlds it syncs.
// Every operation runs on a connection whose lock the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/state/db.hpp"

namespace torv::sync {

// One row of `world`.
struct WorldRow {
  std::string id;
  std::string instance_id;
  std::string folder_name;
  std::string display_name;
  std::int64_t local_modified_at = 0;
  std::int64_t local_size_bytes = 0;
  std::optional<std::int32_t> cloud_version;
  std::optional<std::int64_t> last_pulled_at;
  std::optional<std::int64_t> last_pushed_at;
  std::optional<std::string> last_pushed_zip_sha256;
  bool sync_enabled = true;
  // The world's files (names, sizes, modification times) as its last pull or push left them
  // (world_files_digest); none before the first one. What tells a copy played since from one
  // that only lags behind the cloud.
  std::optional<std::string> synced_files_digest;
  // The zip digest of the last upload this device asked the platform to commit, remembered before
  // the commit request: a cloud version carrying it is this device's own, even when the commit's
  // answer or its record here was lost.
  std::optional<std::string> last_upload_zip_sha256;
};

// The state of one world's lease. A lease this device holds carries empty device fields once
// stored: only another holder is worth naming.
struct LeaseStatus {
  std::string device_id;
  std::string device_label;
  std::int64_t expires_at = 0;
  bool held_by_self = false;

  bool operator==(const LeaseStatus&) const = default;
};
TORV_JSON_RECORD(LeaseStatus, device_id, device_label, expires_at, held_by_self)

Result<void> upsert_world(state::Connection& c, const WorldRow& row);
Result<std::optional<WorldRow>> get_world_row(state::Connection& c, std::string_view world_id);
// The folder a name stands for: trailing separators ("/" or "\\") and "." parts dropped, so
// "Trail/" and "Dot/." name the folders "Trail" and "Dot" that a saves scan sees.
std::string normal_world_folder_name(std::string_view name);
// Case-sensitive match of the instance and the folder: a row stored as written first, else one
// whose stored name only differs by trailing separators or "." parts.
Result<std::optional<WorldRow>> find_world_by_folder(state::Connection& c, std::string_view instance_id,
                                                     std::string_view folder_name);
Result<void> upsert_world_lease(state::Connection& c, std::string_view world_id, const LeaseStatus& lease);
Result<std::optional<LeaseStatus>> get_world_lease(state::Connection& c, std::string_view world_id);
Result<void> delete_world_lease(state::Connection& c, std::string_view world_id);
// Remembers the digest of an upload about to be committed (WorldRow::last_upload_zip_sha256).
Result<void> remember_world_upload(state::Connection& c, std::string_view world_id, std::string_view zip_sha256);
// What a saves scan read from the folder (its name, level.dat time and size), and nothing else: a
// pull or push another process committed since the scan read the row keeps its record.
Result<void> record_world_folder(state::Connection& c, std::string_view world_id, std::string_view folder_name,
                                 std::int64_t modified_at, std::int64_t size_bytes);
// The record of a committed upload: version, digest, push time and the files the zip was made of
// (none when they could not be listed).
Result<void> record_world_push(state::Connection& c, std::string_view world_id, std::int32_t version,
                               std::string_view zip_sha256, const std::optional<std::string>& files_digest);

}  // namespace torv::sync
