/*
 * Maps profiles to and from rows of the profile table and holds the SQL for reading, creating,
 * changing and deleting them. Reads share one column list and one row mapper, whose indexes must
 * agree. Creates make a fresh id, derive the game directory from it, insert the row and read it
 * back, so the caller gets what the database really stored. No folder is created or removed here,
 * and no event is sent; that is left to the callers. Enum values are handled strictly when a user
 * names them and leniently when they come from a stored row.
 */
#include "core/profile/store.hpp"

#include <fmt/format.h>

#include <tuple>

#include "core/util/hex.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::profile {
namespace {

using state::Connection;
using state::Row;

// The order is a contract with map_profile_row, which reads by position from id at 0 to java_path
// at 22. A column added in the middle shifts every index after it.
constexpr const char* kColumns =
    "SELECT id, name, mc_version, loader, loader_version, game_dir, status, last_played_at, play_time_secs, "
    "java_version, created_at, updated_at, source_party_id, source_party_deployment_id, source_experience_id, "
    "source_experience_revision_id, memory_mb, java_args, env_vars, window_width, window_height, fullscreen, "
    "java_path";

// Columns not named here, such as created_at and play_time_secs, get the table's own defaults,
// which the read back then picks up.
constexpr const char* kInsertProfile =
    "INSERT INTO profile (id, name, mc_version, loader, loader_version, game_dir, status) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Uses the same nine placeholders in the same order as the experience insert below, so
// create_sourced_profile can bind either statement with one argument list.
constexpr const char* kInsertPartyProfile =
    "INSERT INTO profile (id, name, mc_version, loader, loader_version, game_dir, status, source_party_id, "
    "source_party_deployment_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertExperienceProfile =
    "INSERT INTO profile (id, name, mc_version, loader, loader_version, game_dir, status, source_experience_id, "
    "source_experience_revision_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Carries the launch settings over but not the play time, last played time, Java version or source
// ids, which belong to the original's history.
constexpr const char* kInsertDuplicateProfile =
    "INSERT INTO profile (id, name, mc_version, loader, loader_version, game_dir, status, memory_mb, java_args, "
    "env_vars, window_width, window_height, fullscreen, java_path) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'stopped', ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

constexpr const char* kStatusStopped = "stopped";

// The tail must begin with a space, because it is joined directly to the last column name.
std::string query(std::string_view tail) { return std::string(kColumns) + std::string(tail); }

// The tail must use ?1 for the key. Finding no row is a success holding an empty optional, so
// callers can tell a missing profile from a database error. Only the first matching row is read.
Result<std::optional<Profile>> read_one(Connection& db, std::string_view tail, std::string_view key) {
  TORV_TRY(state::Statement st, db.prepare(query(tail)));
  st.bind(1, key);
  TORV_TRY(bool has_row, st.step());
  if (!has_row) return std::optional<Profile>{};
  TORV_TRY(Profile p, map_profile_row(st.row()));
  // The profile owns copies of its texts, so it stays valid after the statement is gone.
  return std::optional<Profile>(std::move(p));
}

// The result is a view into the caller's text and must not outlive it. Blank text becomes none and
// is therefore stored as NULL.
std::optional<std::string_view> trimmed_or_none(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  auto t = util::trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// The owning variant for optional strings, with the same rule that blank means none.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = util::trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Turns a row that cannot be found right after its insert into an error with the caller's own
// message, where get_profile alone would report success without a profile.
Result<Profile> read_back(Connection& db, const std::string& id, const char* missing) {
  TORV_TRY(auto p, get_profile(db, id));
  if (!p) return fail(CoreError::instance(missing));
  return std::move(*p);
}

// The id and the path made from it travel together, so the row and its folder name cannot
// disagree.
struct NewRow {
  std::string id;
  std::string game_dir;
};

NewRow new_row(const std::filesystem::path& profiles_root) {
  NewRow r;
  r.id = util::uuid_v4();
  // The full path is stored as text, and later reads take it from the row. Moving the profiles
  // folder therefore does not change the paths of existing profiles.
  r.game_dir = profile_game_dir(profiles_root, r.id).string();
  return r;
}

// The shared steps of the party and experience creates.
Result<Profile> create_sourced_profile(Connection& db, const char* sql, const std::filesystem::path& profiles_root,
                                       std::string_view name, std::string_view mc_version, LoaderKind loader,
                                       std::optional<std::string_view> loader_version, std::string_view source_id,
                                       std::string_view source_revision_id) {
  auto trimmed_name = util::trim_unicode(name);
  // The name is the one field required here; the loader version is bound exactly as it was passed.
  if (trimmed_name.empty()) return fail(CoreError::instance(kNameRequired));
  auto version = util::trim_unicode(mc_version);
  auto row = new_row(profiles_root);
  TORV_TRY_VOID(db.execute(sql, row.id, trimmed_name, version, loader_kind_name(loader), loader_version, row.game_dir,
                           kStatusStopped, source_id, source_revision_id));
  return read_back(db, row.id, kCreatedNotLoaded);
}

}  // namespace

// Absent and blank names both mean vanilla. " Fabric " is trimmed and lowered to "fabric" and
// accepted, while a name outside the table gives an error that shows the lowered text.
Result<LoaderKind> normalize_instance_loader(std::optional<std::string_view> name) {
  const std::string text = util::ascii_lower(util::trim_unicode(name.value_or(loader_kind_name(LoaderKind::Vanilla))));
  if (text.empty()) return LoaderKind::Vanilla;
  if (auto kind = loader_kind_from_name(text)) return *kind;
  return fail(CoreError::profile(fmt::format(kUnsupportedLoaderMessage, text)));
}

// Lenient, unlike the function above: a stored name that does not match exactly reads as Vanilla,
// so one odd row does not make the whole profile list fail.
LoaderKind read_loader_kind(std::string_view stored) {
  return loader_kind_from_name(stored).value_or(LoaderKind::Vanilla);
}

// An unknown stored status reads as Stopped for the same reason.
InstanceStatus read_profile_status(std::string_view stored) {
  return run::parse_instance_status(stored).value_or(InstanceStatus::Stopped);
}

// With root "profiles" and id "ab12" the result is "profiles/ab12/.minecraft". The id must be a
// plain folder name, because joining an absolute path would discard the root.
std::filesystem::path profile_game_dir(const std::filesystem::path& profiles_root, std::string_view id) {
  return profiles_root / std::string(id) / ".minecraft";
}

// A column that cannot be read fails the whole row; no half-filled profile is returned.
Result<Profile> map_profile_row(const Row& r) {
  Profile p;
  // The enum columns and fullscreen first, then the rest in column order.
  TORV_TRY(std::string loader, r.get<std::string>(3));
  TORV_TRY(std::string status, r.get<std::string>(6));
  TORV_TRY(std::optional<std::int64_t> fullscreen, r.get<std::optional<std::int64_t>>(21));
  p.loader = read_loader_kind(loader);
  p.status = read_profile_status(status);
  // NULL leaves the option unset, which is different from a stored 0, an explicit false. Any other
  // number counts as true.
  if (fullscreen) p.fullscreen = *fullscreen != 0;
  TORV_TRY(p.id, r.get<std::string>(0));
  TORV_TRY(p.name, r.get<std::string>(1));
  TORV_TRY(p.mc_version, r.get<std::string>(2));
  TORV_TRY(p.loader_version, r.get<std::optional<std::string>>(4));
  TORV_TRY(p.game_dir, r.get<std::string>(5));
  TORV_TRY(p.last_played_at, r.get<std::optional<std::int64_t>>(7));
  TORV_TRY(p.play_time_secs, r.get<std::int64_t>(8));
  TORV_TRY(p.java_version, r.get<std::optional<std::string>>(9));
  TORV_TRY(p.created_at, r.get<std::int64_t>(10));
  TORV_TRY(p.updated_at, r.get<std::int64_t>(11));
  TORV_TRY(p.source_party_id, r.get<std::optional<std::string>>(12));
  TORV_TRY(p.source_party_deployment_id, r.get<std::optional<std::string>>(13));
  TORV_TRY(p.source_experience_id, r.get<std::optional<std::string>>(14));
  TORV_TRY(p.source_experience_revision_id, r.get<std::optional<std::string>>(15));
  TORV_TRY(p.memory_mb, r.get<std::optional<std::uint32_t>>(16));
  TORV_TRY(p.java_args, r.get<std::optional<std::string>>(17));
  TORV_TRY(p.env_vars, r.get<std::optional<std::string>>(18));
  TORV_TRY(p.window_width, r.get<std::optional<std::uint32_t>>(19));
  TORV_TRY(p.window_height, r.get<std::optional<std::uint32_t>>(20));
  TORV_TRY(p.java_path, r.get<std::optional<std::string>>(22));
  return p;
}

// ---- reads -------------------------------------------------------------------------------

Result<std::optional<Profile>> get_profile(Connection& db, std::string_view id) {
  return read_one(db, " FROM profile WHERE id = ?1", id);
}

Result<std::optional<Profile>> find_profile_by_party(Connection& db, std::string_view party_id) {
  return read_one(db, " FROM profile WHERE source_party_id = ?1", party_id);
}

Result<std::optional<Profile>> find_profile_by_experience(Connection& db, std::string_view experience_id) {
  return read_one(db, " FROM profile WHERE source_experience_id = ?1", experience_id);
}

Result<std::vector<Profile>> list_user_profiles(Connection& db) {
  // Profiles that came from a party or an experience are left out. A profile never played sorts by
  // its creation time: created at 200 and unplayed, it comes before one created at 100 and last
  // played at 150. Equal times fall back to the name, ignoring ASCII case.
  return db.query_map(query(" FROM profile WHERE source_party_id IS NULL AND source_experience_id IS NULL "
                            "ORDER BY COALESCE(last_played_at, created_at) DESC, name COLLATE NOCASE ASC"),
                      [](const Row& r) { return map_profile_row(r); });
}

// ---- creates -----------------------------------------------------------------------------

Result<Profile> insert_profile(Connection& db, const std::filesystem::path& profiles_root, std::string_view name,
                               std::string_view mc_version, LoaderKind loader,
                               std::optional<std::string_view> loader_version) {
  // Both checks work on the trimmed text, so a name or version of white space alone is refused
  // before an id is made. The trimmed texts are views into the arguments, which live until the
  // insert is done.
  auto trimmed_name = util::trim_unicode(name);
  if (trimmed_name.empty()) return fail(CoreError::instance(kNameRequired));
  auto version = util::trim_unicode(mc_version);
  if (version.empty()) return fail(CoreError::instance(kVersionRequired));
  // A blank loader version is stored as NULL, not as empty text.
  auto lv = trimmed_or_none(loader_version);
  auto row = new_row(profiles_root);
  TORV_TRY_VOID(db.execute(kInsertProfile, row.id, trimmed_name, version, loader_kind_name(loader), lv, row.game_dir,
                           kStatusStopped));
  return read_back(db, row.id, kCreatedNotLoaded);
}

Result<Profile> create_party_profile(Connection& db, const std::filesystem::path& profiles_root, std::string_view name,
                                     std::string_view mc_version, LoaderKind loader,
                                     std::optional<std::string_view> loader_version, std::string_view party_id,
                                     std::string_view party_deployment_id) {
  return create_sourced_profile(db, kInsertPartyProfile, profiles_root, name, mc_version, loader, loader_version,
                                party_id, party_deployment_id);
}

Result<Profile> create_experience_profile(Connection& db, const std::filesystem::path& profiles_root,
                                          std::string_view name, std::string_view mc_version, LoaderKind loader,
                                          std::optional<std::string_view> loader_version,
                                          std::string_view experience_id, std::string_view experience_revision_id) {
  return create_sourced_profile(db, kInsertExperienceProfile, profiles_root, name, mc_version, loader, loader_version,
                                experience_id, experience_revision_id);
}

Result<Profile> insert_duplicate_profile(Connection& db, const std::filesystem::path& profiles_root,
                                         const Profile& source, std::string_view new_name) {
  auto trimmed_name = util::trim_unicode(new_name);
  // Only the new name needs checking; the other values are copied from a profile that is already
  // stored.
  if (trimmed_name.empty()) return fail(CoreError::instance(kNameRequired));
  auto row = new_row(profiles_root);
  std::optional<std::int64_t> fullscreen;
  // Keeps all three states: unset stays NULL, true becomes 1 and false becomes 0.
  if (source.fullscreen) fullscreen = *source.fullscreen ? 1 : 0;
  TORV_TRY_VOID(db.execute(kInsertDuplicateProfile, row.id, trimmed_name, source.mc_version,
                           loader_kind_name(source.loader), source.loader_version, row.game_dir, source.memory_mb,
                           source.java_args, source.env_vars, source.window_width, source.window_height, fullscreen,
                           source.java_path));
  return read_back(db, row.id, kDuplicatedNotLoaded);
}

// ---- updates and the delete --------------------------------------------------------------

Result<void> rename_profile_row(Connection& db, std::string_view id, std::string_view name) {
  auto trimmed = util::trim_unicode(name);
  if (trimmed.empty()) return fail(CoreError::instance(kNameRequired));
  TORV_TRY(auto changed,
           db.execute("UPDATE profile SET name = ?1, updated_at = unixepoch() WHERE id = ?2", trimmed, id));
  // SQLite counts the rows matched, even when the value stays the same. Renaming a profile to its
  // present name therefore succeeds, and zero means that the id does not exist.
  if (changed == 0) return fail(CoreError::instance(kInstanceNotFound));
  return {};
}

// Writes every override column at once, so an unset option overwrites the stored value with NULL.
// Ranges are not checked here; validate_overrides has to run first.
Result<void> save_profile_overrides(Connection& db, std::string_view id, const ProfileOverrides& o) {
  std::optional<std::int64_t> fullscreen;
  if (o.fullscreen) fullscreen = *o.fullscreen ? 1 : 0;
  TORV_TRY(auto changed,
           db.execute("UPDATE profile SET memory_mb = ?2, java_args = ?3, env_vars = ?4, window_width = ?5, "
                      "window_height = ?6, fullscreen = ?7, java_path = ?8, updated_at = unixepoch() WHERE id = ?1",
                      id, o.memory_mb, trimmed_or_none(o.java_args), trimmed_or_none(o.env_vars), o.window_width,
                      o.window_height, fullscreen, trimmed_or_none(o.java_path)));
  if (changed == 0) return fail(CoreError::instance(kInstanceNotFound));
  return {};
}

Result<void> mark_profile_running(Connection& db, std::string_view id, std::optional<std::string_view> java_version) {
  // Sets the last played time at the start of a run. When no Java version is given, COALESCE keeps
  // the one already stored. An unknown id changes nothing and is not an error.
  TORV_TRY_VOID(
      db.execute("UPDATE profile SET status = 'running', last_played_at = unixepoch(), "
                 "java_version = COALESCE(?1, java_version), updated_at = unixepoch() WHERE id = ?2",
                 java_version, id));
  return {};
}

// Touches the status alone, unlike mark_profile_running, and also succeeds for an unknown id.
Result<void> set_profile_status(Connection& db, std::string_view id, InstanceStatus status) {
  TORV_TRY_VOID(db.execute("UPDATE profile SET status = ?1, updated_at = unixepoch() WHERE id = ?2",
                           run::instance_status_name(status), id));
  return {};
}

Result<void> add_profile_play_time(Connection& db, std::string_view id, std::int64_t seconds) {
  // A zero or negative duration is ignored before the database is used, so the total never shrinks
  // here and updated_at stays as it was.
  if (seconds <= 0) return {};
  // The sum is made inside the statement, so no older total read earlier can overwrite a newer
  // one: 100 stored plus 60 gives 160.
  TORV_TRY_VOID(db.execute(
      "UPDATE profile SET play_time_secs = play_time_secs + ?1, updated_at = unixepoch() WHERE id = ?2", seconds, id));
  return {};
}

Result<void> set_profile_loader_version(Connection& db, std::string_view id, std::string_view loader_version) {
  TORV_TRY_VOID(
      db.execute("UPDATE profile SET loader_version = ?1, updated_at = unixepoch() WHERE id = ?2", loader_version, id));
  return {};
}

Result<void> update_party_profile(Connection& db, std::string_view id, std::string_view party_deployment_id,
                                  std::string_view name, std::string_view mc_version, LoaderKind loader,
                                  std::optional<std::string_view> loader_version) {
  // Moves the profile to another deployment but leaves source_party_id alone, so
  // find_profile_by_party still finds it. The id and game directory stay too, which keeps the
  // existing folder in use. A missing loader version clears the stored one.
  TORV_TRY_VOID(
      db.execute("UPDATE profile SET name = ?2, mc_version = ?3, loader = ?4, loader_version = ?5, "
                 "source_party_deployment_id = ?6, updated_at = unixepoch() WHERE id = ?1",
                 id, util::trim_unicode(name), util::trim_unicode(mc_version), loader_kind_name(loader), loader_version,
                 party_deployment_id));
  return {};
}

Result<void> update_experience_profile(Connection& db, std::string_view id, std::string_view experience_revision_id,
                                       std::string_view name, std::string_view mc_version, LoaderKind loader,
                                       std::optional<std::string_view> loader_version) {
  // Follows the same pattern for an experience: the revision changes while source_experience_id,
  // the key of find_profile_by_experience, is kept.
  TORV_TRY_VOID(
      db.execute("UPDATE profile SET name = ?2, mc_version = ?3, loader = ?4, loader_version = ?5, "
                 "source_experience_revision_id = ?6, updated_at = unixepoch() WHERE id = ?1",
                 id, util::trim_unicode(name), util::trim_unicode(mc_version), loader_kind_name(loader), loader_version,
                 experience_revision_id));
  return {};
}

Result<void> delete_profile_row(Connection& db, std::string_view id) {
  // Deleting an id that does not exist also succeeds, so a caller that must report a missing
  // profile has to look it up first, as delete_profile does. Only the row goes; the folder is the
  // caller's to remove, and its path has to be read before this call.
  TORV_TRY_VOID(db.execute("DELETE FROM profile WHERE id = ?1", id));
  return {};
}

}  // namespace torv::profile
