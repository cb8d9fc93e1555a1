#pragma once
// The mod test run's handles taken from the application state: the launch's own, the platform,
// the platform token, the world sync before and after the run, the per-instance JAR locks and
// the test servers' consoles; and the launch itself for the command and the route.

#include <memory>
#include <string>

#include "app/src/app_state.hpp"
#include "core/error.hpp"
#include "core/testrun/mod_run.hpp"

namespace torv::app {

// `owner`, the shared handle of `s` when there is one, keeps the state alive for the run.
testrun::ModRunServices mod_run_services(AppState& s, std::shared_ptr<AppState> owner = nullptr);

// Runs the test run's launch in the calling task; the run id or the failure.
Result<std::string> play_mod(AppState& s, const std::string& generation_id, std::shared_ptr<AppState> owner = nullptr);

// The same as a task of its own that the caller waits for (testrun::play_mod_detached).
Result<std::string> play_mod_detached(std::shared_ptr<AppState> s, std::string generation_id);

}  // namespace torv::app
