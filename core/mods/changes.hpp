/*
 * Offers two pairs of operations: catalogue mods are addressed by project id and worked on through
 * their stored row, local ones by their file name in the profile's mods folder. A toggle flips the
 * present state instead of taking a wanted one, so a second call undoes the first. All four refuse
 * to work while the profile is running.
 */
#pragma once
// Enabling, disabling and removing a profile's mods, catalogue and local.

#include <string>

#include "core/error.hpp"
#include "core/mods/guards.hpp"
#include "core/mods/services.hpp"
#include "core/mods/store.hpp"

namespace torv::mods {

inline constexpr const char* kInstalledModNotFound = "Installed mod not found.";
inline constexpr const char* kInvalidModFilePath = "Invalid mod file path.";
// Used when neither the stored path nor the toggled name exists; if only the toggled name does,
// the toggle goes on.
inline constexpr const char* kModFileMissing = "Mod file is missing on disk. Remove it from the list and reinstall.";
inline constexpr const char* kLocalModMissing = "The local mod file is missing from this instance.";
inline constexpr const char* kModFileExists = "A mod file named {} already exists in this instance.";
inline constexpr const char* kRenameLocalModFile = "Rename local mod file: {}";
inline constexpr const char* kRemoveModFile = "Remove mod file: {}";
inline constexpr const char* kRemoveLocalModFile = "Remove local mod file: {}";

Result<ProfileModrinthMod> toggle_profile_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& project_id);
Result<LocalModFile> toggle_local_profile_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& file_name);
Result<void> remove_profile_mod(ModServices& s, const std::string& profile_id, const std::string& project_id);
Result<void> remove_local_profile_mod(ModServices& s, const std::string& profile_id, const std::string& file_name);

}  // namespace torv::mods
