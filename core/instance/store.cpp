/*
 * Moves instance records between SQLite rows, InstanceRecord values and JSON text. Writes bind a
 * record's fields by position and store the loader and status as text; reads take columns by index
 * and turn that text back into enums. The SQL texts and the code that binds or reads them
 * therefore have to change together. Two small checks turn outside text into a loader kind or a
 * plain file name before it is used.
 */
#include "core/instance/store.hpp"

#include <fmt/format.h>

#include "core/json/write.hpp"
#include "core/os/confine.hpp"

namespace torv::instance {
namespace {

// On a known id only the status and the time change; a new name, folder or Java version in the
// record is dropped.
constexpr const char* kUpsertSql =
    "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, loader_version, mod_name, "
    "mod_id, mod_side, instance_dir, status, java_version)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "           status = excluded.status,\n"
    "           updated_at = unixepoch()";
constexpr const char* kSetStatusSql = "UPDATE instance SET status = ?1, updated_at = unixepoch() WHERE id = ?2";
// The column order is what read_instance_row indexes by: loader is 5, status is 10. Rows updated
// within the same second have no set order.
constexpr const char* kListSql =
    "SELECT id, name, generation_id, mod_version, mc_version, loader, loader_version,\n"
    "                mod_name, mod_side, instance_dir, status, last_played_at, play_time_secs, java_version\n"
    "         FROM instance\n"
    "         ORDER BY updated_at DESC";

}  // namespace

Result<ServerKind> parse_server_kind(std::string_view text) {
  // The loader:: prefix is needed: without it this function would call itself.
  if (auto k = loader::parse_server_kind(text)) return *k;
  return fail(CoreError::instance(fmt::format(kUnknownLoaderMessage, text)));
}

// A drive prefix is refused here; control characters and long names are left to the file system.
Result<std::string> validate_mod_filename(std::string_view name) {
  constexpr os::FileNameRules kRules{.refuse_control_and_length = false, .refuse_drive_prefix = true};
  if (!os::is_plain_file_name(name, kRules)) return fail(CoreError::instance(kInvalidModFilenameMessage));
  return std::string(name);
}

Result<void> upsert_instance(state::Connection& db, const InstanceRecord& r) {
  TORV_TRY(auto st, db.prepare(kUpsertSql));
  // Thirteen values for ?1 to ?13; the null is ?9, mod_id, which InstanceRecord does not carry.
  // The last-played time and play time are not written here.
  st.bind_all(r.id, r.name, r.generation_id, static_cast<std::int64_t>(r.mod_version), r.mc_version,
              server_kind_name(r.loader), r.loader_version, r.mod_name, nullptr, r.mod_side, r.instance_dir,
              std::string(run::instance_status_name(r.status)), r.java_version);
  return st.run();
}

Result<void> set_instance_status(state::Connection& db, std::string_view id, run::InstanceStatus status) {
  // An id without a row updates nothing and still succeeds, since the count is dropped.
  TORV_TRY(auto n, db.execute(kSetStatusSql, std::string(run::instance_status_name(status)), std::string(id)));
  (void)n;
  return {};
}

Result<InstanceRecord> read_instance_row(const state::Row& row) {
  // Loader and status are held as text first, because their enums are parsed below with a fallback
  // rather than an error.
  TORV_TRY(std::string loader, row.get<std::string>(5));
  TORV_TRY(std::string status, row.get<std::string>(10));
  InstanceRecord r;
  TORV_TRY(r.id, row.get<std::string>(0));
  TORV_TRY(r.name, row.get<std::string>(1));
  TORV_TRY(r.generation_id, row.get<std::string>(2));
  TORV_TRY(r.mod_version, row.get<std::int32_t>(3));
  TORV_TRY(r.mc_version, row.get<std::string>(4));
  TORV_TRY(r.loader_version, row.get<std::optional<std::string>>(6));
  TORV_TRY(r.mod_name, row.get<std::string>(7));
  TORV_TRY(r.mod_side, row.get<std::optional<std::string>>(8));
  TORV_TRY(r.instance_dir, row.get<std::string>(9));
  TORV_TRY(r.last_played_at, row.get<std::optional<std::int64_t>>(11));
  TORV_TRY(r.play_time_secs, row.get<std::int64_t>(12));
  TORV_TRY(r.java_version, row.get<std::optional<std::string>>(13));
  // An unrecognised stored text reads as the first value of its enum.
  r.loader = loader::parse_server_kind(loader).value_or(ServerKind::Fabric);
  r.status = run::parse_instance_status(status).value_or(run::InstanceStatus::Created);
  return r;
}

Result<std::vector<InstanceRecord>> list_instance_rows(state::Connection& db) {
  return db.query_map(kListSql, [](const state::Row& row) { return read_instance_row(row); });
}

std::string write_instance_record(const InstanceRecord& record) { return json::to_json(record).dump(); }

}  // namespace torv::instance
