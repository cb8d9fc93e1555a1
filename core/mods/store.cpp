/*
 * Reads and writes the SQLite rows that record a profile's Modrinth mods, each found by its
 * profile id and project id. The two reads share one column list and one row mapper, whose orders
 * must agree. Deleting reads the row first so that it can be handed back, and copying a profile
 * lists the source's rows and sends each changed row through the same upsert as any other write.
 */
#include "core/mods/store.hpp"

#include <fmt/format.h>

#include "core/util/utf8.hpp"

namespace torv::mods {

namespace {

// map_row reads these columns by position, so a column added, removed or moved here must change
// there too. The closing line break matters: the callers append "FROM ..." directly.
constexpr const char* kColumns =
    "SELECT id, profile_id, project_id, version_id, name, slug, version_number,\n"
    "file_name, file_path, file_size, sha512, icon_url, installed_at, updated_at,\n"
    "enabled\n";

// `excluded` is the row that could not be inserted. The conflict clause needs a unique constraint
// on (profile_id, project_id); a clash on another constraint still fails. installed_at and
// updated_at are not among the inserted columns, so a new row gets them from the table's defaults.
constexpr const char* kUpsert =
    "INSERT INTO profile_modrinth_mod (\n"
    "id, profile_id, project_id, version_id, name, slug, version_number,\n"
    "file_name, file_path, file_size, sha512, icon_url, enabled\n"
    ")\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
    "ON CONFLICT(profile_id, project_id) DO UPDATE SET\n"
    "version_id = excluded.version_id,\n"
    "name = excluded.name,\n"
    "slug = excluded.slug,\n"
    "version_number = excluded.version_number,\n"
    "file_name = excluded.file_name,\n"
    "file_path = excluded.file_path,\n"
    "file_size = excluded.file_size,\n"
    "sha512 = excluded.sha512,\n"
    "icon_url = excluded.icon_url,\n"
    "enabled = excluded.enabled,\n"
    "updated_at = unixepoch()";

// The flag, name and path change in one statement, so a row cannot end up with the flag of one
// state and the file name of the other.
constexpr const char* kSetState =
    "UPDATE profile_modrinth_mod\n"
    "SET enabled = ?3, file_name = ?4, file_path = ?5, updated_at = unixepoch()\n"
    "WHERE profile_id = ?1 AND project_id = ?2";

constexpr const char* kDelete = "DELETE FROM profile_modrinth_mod WHERE profile_id = ?1 AND project_id = ?2";

constexpr std::string_view kDisabledSuffix = ".disabled";

// The numbers are positions in kColumns. Columns that may be NULL are read as optionals; the first
// column that cannot be read ends the mapping with its error.
Result<ProfileModrinthMod> map_row(const state::Row& r) {
  ProfileModrinthMod m;
  TORV_TRY(m.id, r.get<std::string>(0));
  TORV_TRY(m.profile_id, r.get<std::string>(1));
  TORV_TRY(m.project_id, r.get<std::string>(2));
  TORV_TRY(m.version_id, r.get<std::string>(3));
  TORV_TRY(m.name, r.get<std::string>(4));
  TORV_TRY(m.slug, r.get<std::optional<std::string>>(5));
  TORV_TRY(m.version_number, r.get<std::string>(6));
  TORV_TRY(m.file_name, r.get<std::string>(7));
  TORV_TRY(m.file_path, r.get<std::string>(8));
  TORV_TRY(m.file_size, r.get<std::optional<std::int64_t>>(9));
  TORV_TRY(m.sha512, r.get<std::optional<std::string>>(10));
  TORV_TRY(m.icon_url, r.get<std::optional<std::string>>(11));
  TORV_TRY(m.installed_at, r.get<std::int64_t>(12));
  TORV_TRY(m.updated_at, r.get<std::int64_t>(13));
  TORV_TRY(auto enabled, r.get<std::int64_t>(14));
  m.enabled = enabled != 0;
  return m;
}

}  // namespace

// Profile "p1" and project "AbC" give "modrinth-p1-AbC".
std::string profile_mod_row_id(std::string_view profile_id, std::string_view project_id) {
  return fmt::format("modrinth-{}-{}", profile_id, project_id);
}

// The arguments bind to ?1 to ?13 in this order. The struct's installed_at and updated_at are
// ignored, so changing them before the call has no effect.
Result<void> upsert_profile_modrinth_mod(state::Connection& db, const ProfileModrinthMod& m) {
  TORV_TRY_VOID(db.execute(kUpsert, m.id, m.profile_id, m.project_id, m.version_id, m.name, m.slug, m.version_number,
                           m.file_name, m.file_path, m.file_size, m.sha512, m.icon_url,
                           static_cast<std::int64_t>(m.enabled ? 1 : 0)));
  return {};
}

Result<void> set_profile_modrinth_mod_state(state::Connection& db, std::string_view profile_id,
                                            std::string_view project_id, bool enabled, std::string_view file_name,
                                            std::string_view file_path) {
  TORV_TRY_VOID(
      db.execute(kSetState, profile_id, project_id, static_cast<std::int64_t>(enabled ? 1 : 0), file_name, file_path));
  return {};
}

Result<std::optional<ProfileModrinthMod>> get_profile_modrinth_mod(state::Connection& db, std::string_view profile_id,
                                                                   std::string_view project_id) {
  std::string sql = std::string(kColumns) + "FROM profile_modrinth_mod\nWHERE profile_id = ?1 AND project_id = ?2";
  TORV_TRY(auto rows, db.query_map(sql, map_row, profile_id, project_id));
  if (rows.empty()) return std::optional<ProfileModrinthMod>{};
  return std::optional<ProfileModrinthMod>(std::move(rows.front()));
}

Result<std::vector<ProfileModrinthMod>> list_profile_modrinth_mods(state::Connection& db, std::string_view profile_id) {
  std::string sql =
      std::string(kColumns) + "FROM profile_modrinth_mod\nWHERE profile_id = ?1\nORDER BY name COLLATE NOCASE ASC";
  return db.query_map(sql, map_row, profile_id);
}

Result<std::optional<ProfileModrinthMod>> delete_profile_modrinth_mod(state::Connection& db,
                                                                      std::string_view profile_id,
                                                                      std::string_view project_id) {
  // The read has to come before the delete, since the row is gone afterwards. The caller's
  // database lock keeps the two steps on the same row.
  TORV_TRY(auto row, get_profile_modrinth_mod(db, profile_id, project_id));
  if (!row) return row;
  TORV_TRY_VOID(db.execute(kDelete, profile_id, project_id));
  return row;
}

Result<void> copy_profile_modrinth_mods(state::Connection& db, std::string_view source_id, std::string_view new_id,
                                        const std::filesystem::path& new_game_dir) {
  TORV_TRY(auto rows, list_profile_modrinth_mods(db, source_id));
  for (auto& row : rows) {
    // The file name is kept as it is, with a ".disabled" ending if it has one, so the copied row's
    // name, path and enabled flag still agree.
    row.file_path = util::utf8_lossy((new_game_dir / "mods" / row.file_name).string());
    // The id is built from the profile id, so it has to be made anew; otherwise the copy would
    // carry the id of the source's row.
    row.id = profile_mod_row_id(new_id, row.project_id);
    row.profile_id = std::string(new_id);
    TORV_TRY_VOID(upsert_profile_modrinth_mod(db, row));
  }
  return {};
}

// Removing the suffix first makes repeated calls harmless: "a.jar" and "a.jar.disabled" both give
// "a.jar.disabled" when disabled and "a.jar" when enabled.
std::string mod_file_name_for_state(std::string_view file_name, bool enabled) {
  std::string_view base = file_name;
  if (base.ends_with(kDisabledSuffix)) base.remove_suffix(kDisabledSuffix.size());
  return enabled ? std::string(base) : std::string(base) + std::string(kDisabledSuffix);
}

}  // namespace torv::mods
