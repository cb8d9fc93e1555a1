#pragma once
// The `instance` table: the records of mod test-run instances, their loader kind and status.
// Each operation runs one statement on a connection the caller holds the lock of.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/loader/paper.hpp"
#include "core/run/status.hpp"
#include "core/state/db.hpp"

namespace torv::instance {

// The kind of an instance and of its test server; one definition, shared with the loaders.
using loader::server_kind_display;
using loader::server_kind_name;
using loader::ServerKind;

inline constexpr const char* kUnknownLoaderMessage = "Unknown loader: {}";
inline constexpr const char* kInvalidModFilenameMessage = "Invalid mod filename";
inline constexpr const char* kInstanceNotFoundMessage = "Instance {} not found";

struct InstanceRecord {
  std::string id;
  std::string name;
  std::string generation_id;
  std::int32_t mod_version = 0;
  std::string mc_version;
  ServerKind loader = ServerKind::Fabric;
  std::optional<std::string> loader_version;
  std::string mod_name;
  std::optional<std::string> mod_side;
  std::string instance_dir;
  run::InstanceStatus status = run::InstanceStatus::Created;
  std::optional<std::int64_t> last_played_at;
  std::int64_t play_time_secs = 0;
  std::optional<std::string> java_version;
};
TORV_JSON_RECORD(InstanceRecord, id, name, generation_id, mod_version, mc_version, loader, loader_version, mod_name,
                 mod_side, instance_dir, status, last_played_at, play_time_secs, java_version)

// Exactly one text form ("fabric", "neoforge", "paper", "spigot"), else "Unknown loader: {}".
Result<ServerKind> parse_server_kind(std::string_view text);
inline bool is_plugin_server(ServerKind kind) { return kind == ServerKind::Paper || kind == ServerKind::Spigot; }

// One ordinary file name (no root, drive, separator, "." or ".."), else "Invalid mod filename".
Result<std::string> validate_mod_filename(std::string_view name);

Result<void> upsert_instance(state::Connection& db, const InstanceRecord& record);
Result<void> set_instance_status(state::Connection& db, std::string_view id, run::InstanceStatus status);
// Every row, the most recently updated first; one unreadable row fails the whole list.
Result<std::vector<InstanceRecord>> list_instance_rows(state::Connection& db);
Result<InstanceRecord> read_instance_row(const state::Row& row);
// The compact JSON object of one record, 14 members in order.
std::string write_instance_record(const InstanceRecord& record);

}  // namespace torv::instance
