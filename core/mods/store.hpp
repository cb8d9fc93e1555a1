#pragma once
// The record of catalogue-managed mods: one row of profile_modrinth_mod per profile and
// project. Every operation takes the connection while its caller holds the database lock;
// none opens a transaction, and every failure is a Database error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/state/db.hpp"

namespace torv::mods {

inline constexpr const char* kProfileModsChangedEvent = "profile-mods-changed";

struct ProfileModrinthMod {
  std::string id;
  std::string profile_id;
  std::string project_id;
  std::string version_id;
  std::string name;
  std::optional<std::string> slug;
  std::string version_number;
  std::string file_name;
  std::string file_path;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> sha512;
  std::optional<std::string> icon_url;
  std::int64_t installed_at = 0;
  std::int64_t updated_at = 0;
  bool enabled = true;
};
TORV_JSON_RECORD(ProfileModrinthMod, id, profile_id, project_id, version_id, name, slug, version_number, file_name,
                 file_path, file_size, sha512, icon_url, installed_at, updated_at, enabled)

// "modrinth-{profile id}-{project id}": the id a row is created with.
std::string profile_mod_row_id(std::string_view profile_id, std::string_view project_id);

// Inserts, or rewrites the ten changeable columns of an existing (profile, project) row and
// sets updated_at; the row's id and installed_at never change.
Result<void> upsert_profile_modrinth_mod(state::Connection& db, const ProfileModrinthMod& mod);
// Changes nothing when the pair has no row.
Result<void> set_profile_modrinth_mod_state(state::Connection& db, std::string_view profile_id,
                                            std::string_view project_id, bool enabled, std::string_view file_name,
                                            std::string_view file_path);
Result<std::optional<ProfileModrinthMod>> get_profile_modrinth_mod(state::Connection& db, std::string_view profile_id,
                                                                   std::string_view project_id);
// By name, ASCII letters without case.
Result<std::vector<ProfileModrinthMod>> list_profile_modrinth_mods(state::Connection& db, std::string_view profile_id);
// The row as it was before the delete; none (and no delete) when there is none.
Result<std::optional<ProfileModrinthMod>> delete_profile_modrinth_mod(state::Connection& db,
                                                                      std::string_view profile_id,
                                                                      std::string_view project_id);
// Gives a duplicated profile its source's rows, their files in `new_game_dir`/mods under the
// same names. Stops at the first failing write; rows written before it stay.
Result<void> copy_profile_modrinth_mods(state::Connection& db, std::string_view source_id, std::string_view new_id,
                                        const std::filesystem::path& new_game_dir);

// The file name of a managed mod in a state: one trailing ".disabled" (exact case) removed for
// enabled, added back for disabled.
std::string mod_file_name_for_state(std::string_view file_name, bool enabled);

}  // namespace torv::mods
