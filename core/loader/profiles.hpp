#pragma once
// The version profiles that the NeoForge and Forge installers leave in a game directory, what an
// install hands to the launch, and the launch values taken from it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_manifest.hpp"

namespace torv::loader {

using minecraft::ForgeProfile;
using minecraft::NeoForgeInstalledProfile;

// Progress of the launch's loader step (step name "loader").
inline constexpr std::string_view kLoaderProgressStep = "loader";
inline constexpr std::string_view kInstallingNeoForge = "Installing NeoForge loader...";
inline constexpr std::string_view kNeoForgeReady = "NeoForge loader ready.";
inline constexpr std::string_view kInstallingForge = "Installing Forge loader...";
inline constexpr std::string_view kForgeReady = "Forge loader ready.";

// The result of a NeoForge or Forge install.
template <class Profile>
struct InstalledLoader {
  // NeoForge: the version used (normalized or resolved). Forge: the full version ("1.20.1-47.3.0").
  std::string loader_version;
  // NeoForge: the installed profile's id. Forge: the version id ("1.20.1-forge-47.3.0").
  std::string version_name;
  Profile profile;
  // loader_library_paths of the game directory and the profile.
  std::vector<std::filesystem::path> classpath;
};
using NeoForgeInstall = InstalledLoader<NeoForgeInstalledProfile>;
using ForgeInstall = InstalledLoader<ForgeProfile>;

// <game_dir>/libraries/<artifact path> of every library that applies on `os` and has an
// artifact, in profile order. Nothing is checked on disk: the installer placed the files. An
// artifact path that is absolute or climbs out with ".." is left out.
std::vector<std::filesystem::path> loader_library_paths(const std::filesystem::path& game_dir,
                                                        const std::vector<minecraft::Library>& libraries,
                                                        std::string_view os = minecraft::kHostOs);
template <class Profile>
std::vector<std::filesystem::path> loader_library_paths(const std::filesystem::path& game_dir, const Profile& profile,
                                                        std::string_view os = minecraft::kHostOs) {
  return loader_library_paths(game_dir, profile.libraries, os);
}

// The profile's extra game / JVM arguments that apply on `os`; empty without `arguments`.
template <class Profile>
std::vector<std::string> game_arguments(const Profile& profile, std::string_view os = minecraft::kHostOs) {
  return minecraft::game_arguments(profile.arguments, os);
}
template <class Profile>
std::vector<std::string> jvm_arguments(const Profile& profile, std::string_view os = minecraft::kHostOs) {
  return minecraft::jvm_arguments(profile.arguments, os);
}

// The launch values an installed loader supplies (hand-over steps 3 to 10).
struct LoaderLaunchSetup {
  // <game_dir>/versions/<mc>/<mc>.jar when the installer left one: it replaces the cached client jar.
  std::optional<std::filesystem::path> client_jar;
  std::string main_class;
  // The older profiles' one-text game arguments.
  std::optional<std::string> legacy_game_arguments;
  std::vector<std::string> game_arguments;
  std::vector<std::string> jvm_arguments;
  // <game_dir>/libraries as text.
  std::string library_directory;
  std::string version_name;
  // Goes first on the class path, before the game's libraries and the client jar.
  std::vector<std::filesystem::path> classpath;
};

LoaderLaunchSetup loader_launch_setup(const std::filesystem::path& game_dir, std::string_view mc_version,
                                      const std::string& version_name, const std::string& main_class,
                                      const std::optional<std::string>& minecraft_arguments,
                                      const std::optional<minecraft::Arguments>& arguments,
                                      const std::vector<std::filesystem::path>& classpath,
                                      std::string_view os = minecraft::kHostOs);
template <class Profile>
LoaderLaunchSetup loader_launch_setup(const std::filesystem::path& game_dir, std::string_view mc_version,
                                      const InstalledLoader<Profile>& installed,
                                      std::string_view os = minecraft::kHostOs) {
  return loader_launch_setup(game_dir, mc_version, installed.version_name, installed.profile.main_class,
                             installed.profile.minecraft_arguments, installed.profile.arguments, installed.classpath,
                             os);
}

// Whether the profile row's loader version must be rewritten to `used` (absent or different).
bool loader_version_differs(const std::optional<std::string>& stored, std::string_view used);

// Creates <game_dir>/mods with its parents; a failure is ignored.
void ensure_mods_folder(const std::filesystem::path& game_dir);

}  // namespace torv::loader
