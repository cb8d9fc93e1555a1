#pragma once
// The watcher of one started game: waits for its exit or a stop request, kills it on a stop,
// explains a non-zero exit, and then ends the run (registry entry, profile status, play time,
// `profile-stopped` and `instance-stopped`).
//
// Use from a launch flow, once the game runs:
//   runtime::CancellationToken stop;
//   auto handle = reservation.attach(stop, child.pid());   // null: another run took the id
//   ... mark the profile running ...
//   spawn_profile_run_watcher(rt, std::move(child), ProfileRunWatch{.profile_id = id, .started = t0,
//                             .slot = slot, .stop = stop, .handle = handle, .runs = state.runs, ...});

#include <chrono>
#include <memory>
#include <string>

#include "core/launch/events.hpp"
#include "core/log/tail.hpp"
#include "core/process/process.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::state {
class Database;
}

namespace torv::launch {

inline constexpr const char* kProfileStoppedEvent = "profile-stopped";
inline constexpr const char* kInstanceStoppedEvent = "instance-stopped";
inline constexpr const char* kGameCrashedEvent = "game_crashed";
inline constexpr const char* kMinecraftExitedCode = "minecraft_exited";
inline constexpr const char* kMinecraftExitedTitle = "Minecraft closed with an error";
inline constexpr const char* kMinecraftExitedExplanation =
    "The Minecraft process exited unexpectedly. The verbose launch log may include the Java, graphics, or Minecraft "
    "error that caused it.";
inline constexpr const char* kMinecraftExitedRemediation =
    "Check the launch log for the first Java or OpenGL error, then try launching the instance again.";
inline constexpr const char* kMinecraftExitedRaw = "Minecraft exited with {}";
inline constexpr const char* kWaitFailedLog = "[profile] failed to wait for Minecraft: {}";

// The entry of a non-zero exit; `status_text` is the exit status text ("exit code: 1").
preflight::FriendlyError minecraft_exited_error(const std::string& status_text,
                                                std::string_view remediation = kMinecraftExitedRemediation);

// How the end of a run is reported; the defaults are a profile launch's. An experience's run
// words its remediation for a game rather than an instance, adds no play time and ends with
// `profile-stopped` alone.
struct RunWatchStyle {
  std::string_view remediation = kMinecraftExitedRemediation;
  bool add_play_time = true;
  bool instance_stopped_event = true;
};

// Everything the watcher owns besides the game process.
struct ProfileRunWatch {
  // The profile id: the run's key in the registry and the id of both end events.
  std::string profile_id;
  // Taken just before the command line is built; play time counts from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The run's first recognised failure code (set by the output readers); may be null.
  log::FriendlyCodeSlot slot;
  // Cancelled by a stop request (RunRegistry::request_run_stop).
  runtime::CancellationToken stop;
  // The run's registry entry (RunReservation::attach); when it is no longer the entry under
  // the id, the run counts as stopped.
  std::shared_ptr<run::RunHandle> handle;
  std::shared_ptr<run::RunRegistry> runs;
  std::shared_ptr<state::Database> db;
  std::shared_ptr<runtime::EventQueue> analytics;  // may be null
  // Window events and crash reporting. The pointers must outlive the watcher; keep their
  // owners alive through `keep_alive` (e.g. the AppState).
  Reporter reporter;
  std::shared_ptr<const void> keep_alive;
  const runtime::Clock* clock = &runtime::system_clock();
  RunWatchStyle style;
  // Cancelled when the launcher closes (the runtime's shutdown): the watcher then lets the game
  // run on and reports nothing, as the state it would report into is going away.
  runtime::CancellationToken leaving;
  // How often the stop and the registry entry are looked at while the game runs.
  std::chrono::milliseconds poll{20};
  // After an exit, how long the output readers may take to hand on the game's last lines, so a
  // failure the output names is known before the exit itself is reported.
  std::chrono::milliseconds output_drain_limit{2000};
};

// The watcher's body: returns when the run has ended and both end events are emitted.
void watch_profile_run(process::Child child, ProfileRunWatch watch);
// Starts watch_profile_run on a worker of `rt` (a game can run for hours, so it does not take a
// pool thread) and returns at once. The runtime's shutdown ends the watch (`leaving`) and joins it.
void spawn_profile_run_watcher(runtime::Runtime& rt, process::Child child, ProfileRunWatch watch);

}  // namespace torv::launch
