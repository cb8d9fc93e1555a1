#pragma once
// Iterations of a generated mod: asking the platform for a fixed build after a crash, following
// the build with a background poller, listing and resuming, and installing a ready build into
// its instance. The application hands in its handles once (`IterationServices`); the IPC
// commands and the local-API routes call the same functions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/library/iteration_store.hpp"
#include "core/library/pollers.hpp"
#include "core/library/records.hpp"
#include "core/os/key_lock.hpp"
#include "core/platform_client/client.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"

namespace torv::library {

inline constexpr const char* kIterationStatusEvent = "iteration-status";

inline constexpr const char* kNoTokenPausingLog = "iteration poller: no valid Quillory token; pausing";
inline constexpr const char* kPollerFailedLog = "iteration poller failed: {}";
inline constexpr const char* kReadyVersionUnresolvedLog = "could not resolve ready artifact version: {}";
inline constexpr const char* kPollingTimedOutStored = "Polling timed out before Buildloft completed the build.";
inline constexpr const char* kPollingTimedOutEvent = "Polling timed out";

inline constexpr const char* kIterationNotFound = "Iteration not found";
inline constexpr const char* kStopModBeforeApply = "Stop the mod before applying the new version";
inline constexpr const char* kIterationNotReady = "Iteration is not ready to apply (status: {})";
inline constexpr const char* kVersionLookupFallbackLog =
    "version-specific regenerated JAR lookup failed, falling back to latest artifact: {}";
inline constexpr const char* kRegeneratedJarLookupFailed =
    "Failed to get regenerated JAR: {}; latest fallback failed: {}";
inline constexpr const char* kFailedToInstallNewJar = "Failed to install new JAR: {}";
inline constexpr const char* kFailedToSyncServerCopy = "Failed to sync server copy: {}";

struct PollTimings {
  std::chrono::milliseconds interval{10'000};
  std::chrono::milliseconds limit{9'000'000};
  // A status request that stalls this long fails its cycle instead of hanging the poller.
  std::chrono::seconds low_speed_window{60};
};

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

struct IterationServices {
  std::shared_ptr<state::Database> db;
  platform_client::PlatformContext platform;
  // The platform access token (renewed when stale) or none; never fails. Pollers call it on
  // every cycle, so it keeps what it needs alive.
  std::function<std::optional<std::string>()> token;
  runtime::EventSink* events = nullptr;
  runtime::Runtime* rt = nullptr;
  std::shared_ptr<PollerRegistry> pollers;
  std::shared_ptr<run::RunRegistry> runs;
  // Artifact work of one instance (installing, copying) never overlaps (instance::artifact_locks).
  os::KeyLocks artifact_locks;
  PollTimings timings;
  MonotonicNow monotonic = [] { return std::chrono::steady_clock::now(); };
  const runtime::Clock* clock = &runtime::system_clock();
};

// The Minecraft (not Bedrock) mods of the signed-in player, in the platform's order.
Result<std::vector<TorvMod>> get_mod_library(const IterationServices& svc);
// Whether a platform mod record belongs in the launcher's library.
bool is_library_mod(const TorvMod& mod);

// The platform body of an iteration request (note trimmed, left out when blank).
IterateRequest iterate_request_body(const RequestIterationArgs& args);

// Sends the request, stores the row and starts its poller; the new iteration's id.
Result<std::string> request_iteration(const IterationServices& svc, const RequestIterationArgs& args);

struct PollerStart {
  std::string iteration_id;
  std::string instance_id;
  std::string generation_id;
  std::int32_t expected_version = 0;
};
// Starts a poller for the row unless one runs for it already; true when one was started.
bool spawn_iteration_poller(const IterationServices& svc, PollerStart start);

Result<std::vector<library::PendingIteration>> list_iterations(const IterationServices& svc,
                                                               const std::optional<std::string>& instance_id);
// Starts pollers for the pending and processing rows that have none; how many were started.
Result<std::int64_t> resume_iteration_polls(const IterationServices& svc);

Result<ApplyIterationResult> apply_iteration(const IterationServices& svc, const ApplyIterationArgs& args);

}  // namespace torv::library
