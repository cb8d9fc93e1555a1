#pragma once
// The game's command line: the program, every argument in its order, the placeholders of the
// argument templates, the working directory and the environment; and the start of the game.
//
// Use from a launch flow:
//   spec.classpath = build_classpath(loader_paths, library_paths, client_jar);
//   ... fill the rest of GameLaunchSpec ...
//   auto child = build_launch_command(spec, [&](process::Command& c) {
//     attach_client_output(c, sinks, run_id, tail, slot);   // readers of the game's output
//   });
//   // then hand *child to watch_profile_run (core/launch/watcher.hpp)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/process/process.hpp"
#include "core/profile/overrides.hpp"
#include "core/util/version.hpp"

namespace torv::launch {

// Joins the class path and is the value of "${classpath_separator}" (the Linux separator).
inline constexpr std::string_view kClasspathSeparator = ":";
inline constexpr std::string_view kUserType = "msa";
inline constexpr std::string_view kVersionType = "Torv";
inline constexpr std::string_view kLauncherName = "Torv";
inline constexpr std::string_view kLauncherVersion = util::kProgramVersion;
inline constexpr std::uint16_t kDefaultServerPort = 25565;
inline constexpr const char* kLaunchingLog = "Launching Minecraft {} as {} ({})";
inline constexpr const char* kCommandLineLog = "Game command line: {}";
inline constexpr const char* kSpawnFailedMessage = "Failed to spawn Minecraft: {}";
// What stands in the logged command line where the access token was.
inline constexpr std::string_view kTokenMask = "<access token>";

// Per-profile launch options (profile::profile_launch_overrides): jvm_args are passed unchanged,
// env pairs set in order; empty for launches without a profile.
using LaunchOverrides = profile::LaunchOverrides;

// Everything the game's process is built from; only read here.
struct GameLaunchSpec {
  std::string java_path;
  std::string mc_version;
  // Told to the game in place of mc_version (installed NeoForge or Forge version id).
  std::optional<std::string> version_name;
  std::string main_class;
  std::vector<std::string> classpath;
  // Templates, already filtered by rules (minecraft::jvm_arguments / game_arguments).
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  // An older version's `minecraftArguments`: replaces the fixed game arguments and game_args.
  std::optional<std::string> legacy_arguments;
  // "${library_directory}"; game_dir/libraries when absent.
  std::optional<std::string> library_dir;
  std::string game_dir;
  std::string assets_dir;
  std::string asset_index;
  std::string username;
  std::string uuid;
  std::string access_token;
  std::uint32_t memory_mb = 0;
  LaunchOverrides overrides;
  std::optional<std::string> server_host;
  std::optional<std::uint16_t> server_port;
  std::optional<std::string> world_name;
  // Joins the class path and fills "${classpath_separator}"; ";" reproduces the Windows form.
  std::string classpath_separator = std::string(kClasspathSeparator);
};

// Loader paths, then library paths, then the client jar; nothing merged or removed.
std::vector<std::string> build_classpath(const std::vector<std::filesystem::path>& loader_paths,
                                         const std::vector<std::filesystem::path>& library_paths,
                                         const std::filesystem::path& client_jar);

// game_dir/natives: "-Djava.library.path" and "${natives_directory}".
std::string natives_dir(const GameLaunchSpec& spec);
std::string classpath_text(const GameLaunchSpec& spec);

// The sixteen replacements, in order, on one template.
std::string expand_argument_template(std::string_view tmpl, const GameLaunchSpec& spec, std::string_view classpath,
                                     std::string_view natives);
// The first ten replacements only.
std::string expand_legacy_argument(std::string_view piece, const GameLaunchSpec& spec);
// The legacy text split at white space, empty pieces dropped, each expanded.
std::vector<std::string> legacy_game_arguments(std::string_view legacy, const GameLaunchSpec& spec);
std::vector<std::string> window_arguments(const LaunchOverrides& overrides);
std::vector<std::string> quick_play_arguments(const GameLaunchSpec& spec);

// Every argument after the program, in order. Pure: creates nothing.
std::vector<std::string> game_command_arguments(const GameLaunchSpec& spec);
// The whole command (program, arguments, working directory, environment), without output
// handling. Creates the natives directory (a failure is ignored).
process::Command build_game_command(const GameLaunchSpec& spec);
// The command line as one text for the log, with the access token masked everywhere.
std::string loggable_command_line(const process::Command& cmd, std::string_view access_token);

// Builds the command, lets `attach_output` set the output handlers (e.g. attach_client_output),
// logs "Launching Minecraft ..." and starts the game. Failure: Launch "Failed to spawn
// Minecraft: {}". The returned Child kills the game when destroyed: hand it to the watcher.
Result<process::Child> build_launch_command(const GameLaunchSpec& spec,
                                            const std::function<void(process::Command&)>& attach_output = {});

}  // namespace torv::launch
