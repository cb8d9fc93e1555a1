#pragma once
// The profile launch with the application's handles, shared by the `play_profile` command and
// the local API's launch route.

#include <expected>
#include <memory>
#include <string>

#include "app/src/app_state.hpp"
#include "core/launch/pipeline.hpp"

namespace torv::app {

// The launch's handles taken from the application state (loader steps included). `owner`, the
// shared handle of `s` when there is one, keeps the state alive for the run's watcher.
launch::PipelineContext launch_context(AppState& s, std::shared_ptr<AppState> owner = nullptr);

// Runs the launch in the calling task.
std::expected<std::string, std::string> play_profile(AppState& s, const launch::PlayRequest& request,
                                                     std::shared_ptr<AppState> owner = nullptr);

// Runs the launch as a task of its own and waits for its outcome. The launch goes on to its
// end whatever happens to the caller meanwhile (a local API client that hangs up), so a game it
// starts is always registered and watched.
std::expected<std::string, std::string> play_profile_detached(std::shared_ptr<AppState> s,
                                                              launch::PlayRequest request);

}  // namespace torv::app
