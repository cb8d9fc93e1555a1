#pragma once
// The guards every change of a profile's mods starts with, the local mod files read and checked,
// the managed and local lists, and the helpers the other parts share.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/mods/services.hpp"
#include "core/mods/store.hpp"
#include "core/profile/store.hpp"

namespace torv::mods {

inline constexpr const char* kStopBeforeChangingMods = "Stop this instance before changing mods.";
inline constexpr const char* kInvalidModrinthFileName = "Invalid Modrinth file name";
inline constexpr const char* kInvalidLocalModFileName = "Invalid local mod file name.";
inline constexpr const char* kLocalModsMustBeJars = "Local mods must be .jar files.";
inline constexpr const char* kLocalModNameNotUtf8 = "Local mod file name is not valid UTF-8.";
inline constexpr const char* kReadLocalModMetadata = "Read local mod metadata: {}";
inline constexpr const char* kLocalModNotAFile = "Local mod path is not a file.";
inline constexpr const char* kManagedByModrinth = "This mod is managed by Modrinth, not as a local file.";
inline constexpr const char* kCreateModsDir = "Create mods directory: {}";
inline constexpr const char* kReadModsDir = "Read mods directory: {}";
inline constexpr const char* kReadModsDirEntry = "Read mods directory entry: {}";

struct LocalModFile {
  std::string id;
  std::string profile_id;
  std::string name;
  std::string file_name;
  std::string file_path;
  std::uint64_t file_size = 0;
  bool enabled = true;
  std::string source = "local";
};
TORV_JSON_RECORD(LocalModFile, id, profile_id, name, file_name, file_path, file_size, enabled, source)

// A local mod name read: the name without ".disabled" and whether the file is enabled.
struct LocalModName {
  std::string enabled_name;
  bool enabled = true;
};

Result<profile::Profile> load_profile(ModServices& s, std::string_view profile_id);
// Refused while a game process of the profile is registered (running or stopping); a launch
// still preparing has no process yet and does not count.
Result<void> ensure_profile_stopped(ModServices& s, std::string_view profile_id);
// The profile and the catalogue's name for its loader; vanilla is refused.
Result<std::pair<profile::Profile, std::string>> load_mod_target_profile(ModServices& s, std::string_view profile_id);
// One plain file name: not empty, not "." or "..", no "/" or "\", no NUL or control character
// (a NUL would cut the path short at the system call), no drive prefix. Download error otherwise.
Result<std::string> validate_modrinth_file_name(std::string_view name);
Result<LocalModName> validate_local_mod_file(std::string_view name);
Result<LocalModFile> read_local_mod(ModServices& s, std::string_view profile_id, const std::filesystem::path& path);
Result<void> ensure_not_managed(ModServices& s, std::string_view profile_id, std::string_view file_name);
// Removes each file in turn, ignoring every failure.
void discard_files(ModServices& s, const std::vector<std::filesystem::path>& paths);

Result<std::vector<ProfileModrinthMod>> list_profile_mods(ModServices& s, std::string_view profile_id);
Result<std::vector<LocalModFile>> list_local_profile_mods(ModServices& s, std::string_view profile_id);

// Sends "profile-mods-changed" for the profile.
void emit_profile_mods_changed(ModServices& s, std::string_view profile_id);

namespace detail {
// Unicode-safe text of a path.
std::string path_text(const std::filesystem::path& p);
// Whether the path's metadata (links followed) can be read.
bool exists_followed(const std::filesystem::path& p);
// The entry names of a folder in the order the system gives them ("Read mods directory: {}",
// "Read mods directory entry: {}"); an empty list for a missing folder when `missing_is_empty`.
Result<std::vector<std::string>> folder_names(ModServices& s, const std::filesystem::path& dir, bool missing_is_empty);
// The profile's mods folder.
std::filesystem::path mods_dir(const profile::Profile& p);
// Creates the mods folder `dir` on the blocking pool ("Create mods directory: {}").
Result<void> create_mods_dir(ModServices& s, const std::filesystem::path& dir);
}  // namespace detail

}  // namespace torv::mods
