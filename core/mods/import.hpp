#pragma once
// Import of local JARs into a profile's mods folder, and the start-up sweep of the copies an
// import cut off by a kill left.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/mods/guards.hpp"
#include "core/mods/services.hpp"

namespace torv::mods {

inline constexpr const char* kChooseAtLeastOne = "Choose at least one mod JAR to add.";
inline constexpr const char* kReadSource = "Read {}: {}";
inline constexpr const char* kSourceNotAFile = "{} is not a file.";
inline constexpr const char* kUnsupportedFileName = "{} has an unsupported file name.";
inline constexpr const char* kChooseEnabledJar = "Choose the enabled .jar file for {}.";
inline constexpr const char* kAlreadyInstalled = "A mod named {} is already installed in this instance.";
inline constexpr const char* kSelectedTwice = "{} was selected more than once.";
inline constexpr const char* kCopyFailed = "Copy {}: {}";
inline constexpr const char* kFlushCopyFailed = "Flush copy of {}: {}";
inline constexpr const char* kAddFailed = "Add {} to this instance: {}";
inline constexpr const char* kImportTempName = ".torv-import-{}-{}-{}.part";

// Deletes the import copies that imports cut off by a kill left in the mods folders of these game
// folders (the start-up sweep). Returns how many went.
std::size_t sweep_import_leftovers(const std::vector<std::filesystem::path>& game_dirs);

// All sources checked before anything is copied; copies staged under temporary names and
// linked into place, so an import adds all files or none.
Result<std::vector<LocalModFile>> import_local_profile_mods(ModServices& s, const std::string& profile_id,
                                                            const std::vector<std::string>& source_paths);

}  // namespace torv::mods
