#include "core/launch/start.hpp"

namespace torv::launch {

VoidResult start_profile_game(const PipelineContext&, GameStart, instance::RunReservation) {
  return fail(CoreError::launch("the game command line is not built yet"));
}

}  // namespace torv::launch
