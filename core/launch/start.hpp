#pragma once
// The last stretch of a profile launch: the game process is started with its output readers,
// the run is attached to its registry reservation, the profile is marked running and the exit
// watcher takes the process over.

#include "core/error.hpp"
#include "core/launch/pipeline.hpp"
#include "core/run/registry.hpp"

namespace torv::launch {

// Starts the game described by `start` under the reservation of its profile id. On success the
// run is in the registry and watched; on failure nothing runs and the reservation is freed.
Result<void> start_profile_game(const PipelineContext& ctx, GameStart start, run::RunReservation reservation);

}  // namespace torv::launch
