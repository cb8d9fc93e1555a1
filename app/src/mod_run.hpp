#pragma once
// The mod test run's handles taken from the application state: the launch's own, the platform,
// the platform token, the pre-launch world sync and the per-instance JAR locks.

#include <memory>

#include "app/src/app_state.hpp"
#include "core/launch/mod_run.hpp"

namespace torv::app {

// `owner`, the shared handle of `s` when there is one, keeps the state alive for the run.
launch::ModRunServices mod_run_services(AppState& s, std::shared_ptr<AppState> owner = nullptr);

}  // namespace torv::app
