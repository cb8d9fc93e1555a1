#pragma once
// The stretch of a launch that readies a game version on disk: Java (the given executable, else
// a managed runtime, installed when missing), the preflight checks, the version's metadata, the
// client jar, the assets, and the libraries with their natives. Every launch that runs a game
// client goes through it, so the texts it reports are parameters: each kind of launch words its
// steps its own way while the order and the checks stay the same.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/launch/pipeline.hpp"
#include "core/minecraft/version_manifest.hpp"
#include "core/run/status.hpp"

namespace torv::launch {

inline constexpr const char* kUsingCustomJavaText = "Using this instance's custom Java runtime...";
inline constexpr const char* kUsingJavaText = "Using Java {} runtime...";
inline constexpr const char* kDownloadingJavaText = "Java {} is required. Downloading it before launch...";
inline constexpr const char* kJavaReadyText = "Java runtime ready.";
inline constexpr const char* kRunningChecksText = "Running system checks...";
inline constexpr const char* kFetchingVersionText = "Fetching Minecraft {} info...";
inline constexpr const char* kDownloadingClientText = "Downloading Minecraft client...";
inline constexpr const char* kDownloadingAssetsText = "Downloading game assets...";
inline constexpr const char* kAssetsProgressLabel = "Downloading game assets";
inline constexpr const char* kDownloadingLibrariesText = "Downloading libraries...";
inline constexpr const char* kLibrariesProgressLabel = "Downloading libraries";

// The `launch-progress` details of the stretch; the defaults are a profile launch's. A text
// with "{}" gets the Java major version (the Java texts) or the game version (the metadata).
struct PrepareTexts {
  std::string_view custom_java = kUsingCustomJavaText;
  std::string_view java_found = kUsingJavaText;
  std::string_view java_download = kDownloadingJavaText;
  std::string_view java_ready = kJavaReadyText;
  std::string_view preflight = kRunningChecksText;
  std::string_view version = kFetchingVersionText;
  std::string_view client = kDownloadingClientText;
  std::string_view assets = kDownloadingAssetsText;
  std::string_view assets_progress = kAssetsProgressLabel;
  std::string_view libraries = kDownloadingLibrariesText;
  std::string_view libraries_progress = kLibrariesProgressLabel;
};

// What to ready.
struct GameToPrepare {
  std::string mc_version;
  // A Java executable chosen by the user (trimmed, non-empty); none picks a managed runtime.
  std::optional<std::string> custom_java;
  // Where the libraries' natives are unpacked.
  std::filesystem::path natives_dir;
  std::size_t download_limit = 1;
};

// What the rest of the launch builds the game's command line from.
struct PreparedGame {
  std::string java_executable;
  minecraft::VersionJson version;
  std::filesystem::path cache_dir;
  std::filesystem::path client_jar;
  std::vector<std::filesystem::path> library_paths;
};

// Told the status the launch's owner is left in when the stretch ends it without a report of
// its own through fail_launch (preflight blockers: Stopped).
using StatusCallback = std::function<void(run::InstanceStatus)>;

// Runs the stretch, reporting each step through ctx.reporter. A failure's display text is the
// one already reported (through fail_launch, or as the preflight blockers' `launch-error`s).
Result<PreparedGame> prepare_game(const PipelineContext& ctx, const GameToPrepare& game, const PrepareTexts& texts,
                                  const StatusCallback& set_status);

// The part of the game's start every launch shares: the profile's game, the prepared Java and
// files, the signed-in account and the heap allowance. Callers add their own targets.
GameStart shared_game_start(const profile::Profile& prof, const auth::MinecraftAccount& account, PreparedGame game,
                            LoaderSetup setup, std::uint32_t memory_mb);

}  // namespace torv::launch
