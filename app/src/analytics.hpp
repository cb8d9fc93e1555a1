#pragma once
// Starts the analytics task of this process: it takes the queue's receiving end from the state
// and runs until every sender is gone (at the end of the program).

#include <memory>

#include "core/analytics/upload.hpp"

namespace torv::app {

struct AppState;

// Spawns the task on the state's runtime and returns at once. A second call finds the receiving
// end taken and does nothing.
void spawn_analytics_task(const std::shared_ptr<AppState>& state, analytics::LoopOptions options = {});

}  // namespace torv::app
