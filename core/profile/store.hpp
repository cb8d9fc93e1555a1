#pragma once
// The profile table: the Profile record a row reads into (also the JSON both doors answer with)
// and every statement that touches the table. Each operation takes the connection; the caller
// holds the database lock for the call. No operation opens a transaction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/profile/loader_kind.hpp"
#include "core/run/status.hpp"
#include "core/state/db.hpp"

namespace torv::profile {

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

using run::InstanceStatus;

inline constexpr const char* kNameRequired = "Instance name is required";
inline constexpr const char* kVersionRequired = "Minecraft version is required";
inline constexpr const char* kCreatedNotLoaded = "Created instance could not be loaded";
inline constexpr const char* kDuplicatedNotLoaded = "Duplicated instance could not be loaded";
inline constexpr const char* kInstanceNotFound = "Instance not found";

inline constexpr const char* kUnsupportedLoaderMessage = "Unsupported instance loader: {}";

// The loader name of a create request: absent or blank is vanilla; otherwise the trimmed,
// ASCII-lower-cased text must name one of the four loaders. Fails with a Profile error whose message
// is kUnsupportedLoaderMessage filled with the name.
Result<LoaderKind> normalize_instance_loader(std::optional<std::string_view> name);

// A stored text: exactly a name of the loader table gives that loader, anything else vanilla.
LoaderKind read_loader_kind(std::string_view stored);
// A stored status: one of the seven names, anything else stopped.
InstanceStatus read_profile_status(std::string_view stored);

struct Profile {
  std::string id;
  std::string name;
  std::string mc_version;
  LoaderKind loader = LoaderKind::Vanilla;
  std::optional<std::string> loader_version;
  std::string game_dir;
  InstanceStatus status = InstanceStatus::Stopped;
  std::optional<std::int64_t> last_played_at;
  std::int64_t play_time_secs = 0;
  std::optional<std::string> java_version;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> source_party_id;
  std::optional<std::string> source_party_deployment_id;
  std::optional<std::string> source_experience_id;
  std::optional<std::string> source_experience_revision_id;
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::string> java_args;
  std::optional<std::string> env_vars;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<bool> fullscreen;
  std::optional<std::string> java_path;
};
TORV_JSON_RECORD(Profile, id, name, mc_version, loader, loader_version, game_dir, status, last_played_at,
                 play_time_secs, java_version, created_at, updated_at, source_party_id, source_party_deployment_id,
                 source_experience_id, source_experience_revision_id, memory_mb, java_args, env_vars, window_width,
                 window_height, fullscreen, java_path)

// The game directory of a profile id under a profiles root: {root}/{id}/.minecraft.
std::filesystem::path profile_game_dir(const std::filesystem::path& profiles_root, std::string_view id);

// One row (every column of the profile column list, in table order) as a Profile.
Result<Profile> map_profile_row(const state::Row& row);

// ---- reads -------------------------------------------------------------------------------
Result<std::optional<Profile>> get_profile(state::Connection& db, std::string_view id);
Result<std::optional<Profile>> find_profile_by_party(state::Connection& db, std::string_view party_id);
Result<std::optional<Profile>> find_profile_by_experience(state::Connection& db, std::string_view experience_id);
// Profiles with neither a party nor an experience source; most recent launch (or creation)
// first, then by name ignoring ASCII case.
Result<std::vector<Profile>> list_user_profiles(state::Connection& db);

// ---- creates (each returns the row as read back) -----------------------------------------
Result<Profile> insert_profile(state::Connection& db, const std::filesystem::path& profiles_root, std::string_view name,
                               std::string_view mc_version, LoaderKind loader,
                               std::optional<std::string_view> loader_version);
Result<Profile> create_party_profile(state::Connection& db, const std::filesystem::path& profiles_root,
                                     std::string_view name, std::string_view mc_version, LoaderKind loader,
                                     std::optional<std::string_view> loader_version, std::string_view party_id,
                                     std::string_view party_deployment_id);
Result<Profile> create_experience_profile(state::Connection& db, const std::filesystem::path& profiles_root,
                                          std::string_view name, std::string_view mc_version, LoaderKind loader,
                                          std::optional<std::string_view> loader_version,
                                          std::string_view experience_id, std::string_view experience_revision_id);
// A user profile copying the source's version, loader and launch overrides under a new id.
Result<Profile> insert_duplicate_profile(state::Connection& db, const std::filesystem::path& profiles_root,
                                         const Profile& source, std::string_view new_name);

// ---- updates and the delete --------------------------------------------------------------
Result<void> rename_profile_row(state::Connection& db, std::string_view id, std::string_view name);
// Replaces all seven override columns (no range check here).
Result<void> save_profile_overrides(state::Connection& db, std::string_view id, const ProfileOverrides& o);
Result<void> mark_profile_running(state::Connection& db, std::string_view id,
                                  std::optional<std::string_view> java_version);
Result<void> set_profile_status(state::Connection& db, std::string_view id, InstanceStatus status);
// Does nothing for seconds <= 0.
Result<void> add_profile_play_time(state::Connection& db, std::string_view id, std::int64_t seconds);
Result<void> set_profile_loader_version(state::Connection& db, std::string_view id, std::string_view loader_version);
Result<void> update_party_profile(state::Connection& db, std::string_view id, std::string_view party_deployment_id,
                                  std::string_view name, std::string_view mc_version, LoaderKind loader,
                                  std::optional<std::string_view> loader_version);
Result<void> update_experience_profile(state::Connection& db, std::string_view id,
                                       std::string_view experience_revision_id, std::string_view name,
                                       std::string_view mc_version, LoaderKind loader,
                                       std::optional<std::string_view> loader_version);
Result<void> delete_profile_row(state::Connection& db, std::string_view id);

}  // namespace torv::profile
