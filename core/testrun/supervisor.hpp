#pragma once
// The supervisor of one mod test run. The launch hands it the run's processes (the test server,
// when there is one, then the game client) once the client runs and the run is registered; from
// then on it alone ends the run: it waits for the client's exit or a stop request, reports an
// abnormal exit as a crash (`launch-error`, "game_crashed", `crash-detected`), asks the test
// server to stop and kills it when it does not, takes the run out of the registry, marks the
// instance stopped, syncs the instance's worlds and announces `instance-stopped` last.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/instance/store.hpp"
#include "core/launch/events.hpp"
#include "core/log/tail.hpp"
#include "core/process/process.hpp"
#include "core/run/console.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::state {
class Database;
}

namespace torv::testrun {

inline constexpr const char* kCrashDetectedEvent = "crash-detected";
inline constexpr const char* kModRunExitedExplanation =
    "The Minecraft process exited unexpectedly. The verbose launch log may include the loader or Java error that "
    "caused it.";
inline constexpr const char* kModRunExitedRemediation =
    "Check the launch log for the first Fabric, Java, or OpenGL error and try again after fixing it.";
inline constexpr const char* kExternalStopLog = "[{}] external stop requested";
inline constexpr const char* kClientWaitFailedLog = "[{}] failed to wait for client: {}";
inline constexpr const char* kClientExitedLog = "[{}] client exited with {} — stopping server";
inline constexpr const char* kCleanupCompleteLog = "[{}] cleanup complete";
// How long each test server gets to obey "stop" at the end of a run.
inline constexpr std::chrono::milliseconds kRunServerStopLimit{30000};

// The entry a test run's abnormal exit raises; `status_text` is "exit code: 1" or "signal: 11".
preflight::FriendlyError mod_run_exited_error(const std::string& status_text);

struct SupervisedRun {
  instance::InstanceRecord instance;
  launch::Reporter reporter;
  // Start order: the test server (when the run has one), then the client, always last.
  std::vector<process::Child> processes;
  std::string instance_id;
  std::filesystem::path instance_dir;
  std::string generation_id;
  std::optional<std::string> mod_side;
  log::LogTail log_tail;
  log::FriendlyCodeSlot last_friendly_code;
  std::shared_ptr<runtime::EventQueue> analytics;  // may be null
  std::shared_ptr<run::ServerConsoles> consoles;
  std::shared_ptr<run::RunRegistry> runs;
  // The run's registry entry; the run counts as stopped once the entry under the id is another.
  std::shared_ptr<run::RunHandle> handle;
  std::shared_ptr<state::Database> db;
  // Cancelled by a stop request (RunRegistry::request_run_stop).
  runtime::CancellationToken stop;
  // Cancelled when the launcher closes (the runtime's shutdown): the supervisor then lets the
  // run's processes go on and reports nothing, as the state it would report into is going away.
  runtime::CancellationToken leaving;
  // Unix seconds, taken before any of the run's processes started; bounds the crash report.
  std::uint64_t run_started_at = 0;
  std::int32_t prior_version = 0;
  // The world push and lease release after the stop; awaited before `instance-stopped`.
  std::function<void(const instance::InstanceRecord&)> sync_after_stop;
  // Keeps what the reporter points into alive (the application state).
  std::shared_ptr<const void> keep_alive;
  const runtime::Clock* clock = &runtime::system_clock();
  std::chrono::milliseconds server_stop_limit = kRunServerStopLimit;
  // How often the stop request and the registry entry are looked at while the client runs.
  std::chrono::milliseconds poll{20};
  // After the client's exit, how long its output readers may take to hand on its last lines.
  std::chrono::milliseconds output_drain_limit{2000};
};

// The supervisor's body: returns once `instance-stopped` is out.
void supervise_mod_run(SupervisedRun run);
// Runs supervise_mod_run on a worker of `rt` (a run lasts hours, so it takes no pool thread)
// and returns at once. The runtime's shutdown ends the supervision (`leaving`) and joins it.
void spawn_mod_run_supervisor(runtime::Runtime& rt, SupervisedRun run);

}  // namespace torv::testrun
