#pragma once
// Pressing Play: one call takes a stored profile to a running game. It picks the account, the
// heap and the Java runtime, runs the preflight checks, fetches the version's files, lets the
// profile's mod loader adjust the launch, starts the game, registers the run and hands the
// process to the output readers and the exit watcher. Every step is reported to the window;
// every failure goes through fail_launch and comes back as the error it reported.
//
// The window's Play and the local API's launch route both call play_profile, so a launch looks
// the same from either door.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/accounts.hpp"
#include "core/error.hpp"
#include "core/launch/events.hpp"
#include "core/launch/watcher.hpp"
#include "core/loader/installer.hpp"
#include "core/minecraft/version_manifest.hpp"
#include "core/preflight/preflight.hpp"
#include "core/profile/store.hpp"

namespace torv::state {
class Database;
}
namespace torv::secrets {
class SecretStore;
}
namespace torv::runtime {
class EventQueue;
}
namespace torv::run {
class RunRegistry;
}
namespace torv::log {
class LogBroadcast;
}
namespace torv::net {
struct Hosts;
}
namespace torv::runtime {
class Runtime;
class Clock;
}  // namespace torv::runtime

namespace torv::launch {

inline constexpr const char* kNoAccountMessage = "No Minecraft account. Add one in Accounts.";
inline constexpr const char* kSessionExpiredMessage = "Minecraft session expired: {}";
inline constexpr const char* kProfileNotFoundMessage = "Instance not found";
inline constexpr const char* kWorldNotFoundMessage = "World '{}' not found in this profile's saves folder.";
inline constexpr const char* kCreateGameDirMessage = "Create instance game directory: {}";
inline constexpr const char* kVersionNotFoundMessage = "MC version {} not found";
inline constexpr const char* kPreflightFailedMessage = "Preflight failed";

inline constexpr std::uint32_t kDefaultMaxHeapMb = 4096;
inline constexpr std::uint64_t kAssetProgressEvery = 32;
inline constexpr std::uint64_t kLibraryProgressEvery = 4;

// The launch values a mod loader may replace before the command line is built. The pipeline
// fills it with the vanilla values first.
struct LoaderSetup {
  std::string main_class;
  std::vector<std::filesystem::path> loader_classpath;
  std::optional<std::string> legacy_arguments;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::optional<std::string> library_dir;
  std::optional<std::string> version_name;
  std::filesystem::path client_jar;
};

// The vanilla values: the version's main class and legacy argument string, the cached jar.
LoaderSetup vanilla_loader_setup(const minecraft::VersionJson& version, const std::filesystem::path& client_jar);

// What the loader step of a launch gets to work with.
struct LoaderStepInput {
  const profile::Profile& profile;
  const std::filesystem::path& cache_dir;
  const std::filesystem::path& game_dir;
  const std::string& java_executable;
  const minecraft::VersionJson& version;
  // Whether the Fabric step also puts the Fabric API into the mods folder (experiences bring
  // exactly their own mods).
  bool fabric_api = true;
};

// Everything the game's process is built from, as the pipeline hands it to the game starter.
struct GameStart {
  std::string profile_id;
  std::string java_path;
  std::string mc_version;
  LoaderSetup setup;
  std::vector<std::filesystem::path> library_paths;
  std::filesystem::path game_dir;
  std::filesystem::path assets_dir;
  std::string asset_index;
  std::string username;
  std::string uuid;
  std::string access_token;
  std::uint32_t memory_mb = kDefaultMaxHeapMb;
  profile::Profile profile;
  std::optional<std::string> server_host;
  std::optional<std::uint16_t> server_port;
  std::optional<std::string> world_name;
  // How the watcher reports the end of the run.
  RunWatchStyle watch_style;
};

// The handles a launch needs (the application state, narrowed).
struct PipelineContext {
  Reporter reporter;
  std::shared_ptr<state::Database> db;
  const secrets::SecretStore* secrets = nullptr;
  const net::HttpClient* http = nullptr;
  const net::Hosts* hosts = nullptr;
  std::filesystem::path data_dir;
  std::shared_ptr<run::RunRegistry> runs;
  std::shared_ptr<runtime::EventQueue> analytics;  // may be null
  std::shared_ptr<log::LogBroadcast> live;         // may be null
  const runtime::Clock* clock = nullptr;
  // The runtime whose worker watches the started game.
  runtime::Runtime* rt = nullptr;
  // Keeps what the pointers above point into alive for the run's watcher (the app state).
  std::shared_ptr<const void> keep_alive;
  preflight::PreflightOptions preflight;
  // How the Forge and NeoForge installers are run (time limit, environment).
  loader::InstallerRunOptions installer;
};

struct PlayRequest {
  std::string profile_id;
  std::optional<std::string> world_name;
  std::optional<std::string> server_address;
};

// The profile id (the run id) once the game runs, or the failure.
Result<std::string> play_profile(const PipelineContext& ctx, const PlayRequest& request);

// Named steps of a launch, shared by the play commands. Each failure is reported through
// fail_launch already and comes back as the error, its display text the one reported.

// A usable session for the account: offline accounts as they are, others renewed within five
// minutes of expiry (and stored).
Result<auth::MinecraftAccount> ready_session(const PipelineContext& ctx, auth::MinecraftAccount account,
                                             const runtime::Clock& clock);
// Creates the game folder; `message` gets the system's reason.
Result<void> create_game_dir(const Reporter& r, const std::filesystem::path& game_dir,
                             std::string_view message = kCreateGameDirMessage);

// The folder of <game_dir>/saves that a requested world name means: exact name, else the name
// without regard to ASCII case, else the stored level name without regard to ASCII case.
std::optional<std::string> resolve_world_folder(const std::filesystem::path& saves_dir, std::string_view name);

}  // namespace torv::launch
