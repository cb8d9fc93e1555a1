#pragma once
// What the NeoForge and Forge installs share: the launcher profile file the installers insist
// on, and the run of an official installer in its client-install mode.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jre/version.hpp"
#include "core/process/process.hpp"

namespace torv::loader {

inline constexpr std::string_view kLauncherProfilesFile = "launcher_profiles.json";
inline constexpr std::string_view kLauncherProfilesContent =
    R"({"clientToken":"torv","profiles":{},"selectedProfile":""})";
inline constexpr std::string_view kCreateLauncherProfilesFailed = "Create launcher_profiles.json: {}";

// Installer texts; the first {} is the loader's word ("NeoForge", "Forge").
inline constexpr std::string_view kRunInstallerFailed = "Run {} installer: {}";
inline constexpr std::string_view kInstallerFailed = "{} installer failed with {}. {}";
inline constexpr std::string_view kInstallerTimedOut = "{} installer did not finish within {} and was stopped";

// How much of the installer's standard error reaches its failure message.
inline constexpr std::size_t kInstallerErrorTailChars = 2000;

// The last `count` characters (Unicode scalar values) of a UTF-8 text; the whole text when it is
// no longer.
std::string tail_chars(std::string_view text, std::size_t count);

// Writes launcher_profiles.json into `game_dir` when nothing of that name is there; anything
// already there (even a folder) is left alone. Launch "Create launcher_profiles.json: {}".
Result<void> ensure_launcher_profiles(const std::filesystem::path& game_dir);

struct InstallerRunOptions {
  // A hung installer is killed after this long, so that it cannot hold a launch forever.
  std::chrono::milliseconds time_limit{std::chrono::minutes(30)};
  // The installer's environment: by default the one the game's Java is run in, so that an option
  // the game goes without cannot stop the installer of its loader.
  process::Environment env = jre::java_environment();
};

// Runs `java -Djava.awt.headless=true -jar <installer_jar> --installClient <game_dir>` in
// `game_dir` with no input, both outputs read to the end at once, and waits for it. Launch
// errors: "Run {} installer: {}" (could not start), "{} installer failed with {}. {}" (exit
// status; last 2,000 characters of standard error, trimmed), "{} installer did not finish
// within {} and was stopped".
Result<void> run_loader_installer(std::string_view loader_word, const std::filesystem::path& java,
                                  const std::filesystem::path& installer_jar, const std::filesystem::path& game_dir,
                                  const InstallerRunOptions& options = {});

}  // namespace torv::loader
