// Launching a profile from a local tool: the same pipeline as Play in the window, answered with
// the run id once the game has started and is watched.

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::api {

struct LaunchProfileBody {
  std::optional<std::string> world_name;
  std::optional<std::string> server_address;
};
TORV_JSON_RECORD(LaunchProfileBody, world_name, server_address)

struct LaunchProfileResponse {
  std::string run_id;
};
TORV_JSON_RECORD(LaunchProfileResponse, run_id)

namespace {

// The body is read only when the request says what it carries: without a Content-Type any
// body is ignored and the launch has neither world nor server.
const Route launch_profile_route(Method::Post, "/v1/profiles/{id}/launch",
                                 [](Request& req, OptionalJson<LaunchProfileBody> body) -> Reply {
                                   launch::PlayRequest request;
                                   request.profile_id = req.param("id");
                                   if (body.value) {
                                     request.world_name = body.value->world_name;
                                     request.server_address = body.value->server_address;
                                   }
                                   // The launch runs as a task of its own that this request
                                   // waits for: a caller that hangs up cannot cut it off
                                   // between the game's start and its registration.
                                   auto outcome = play_profile_detached(req.shared_app(), std::move(request));
                                   if (!outcome) return api_error_from_message(outcome.error().display());
                                   return Response::json(LaunchProfileResponse{std::move(*outcome)});
                                 });

}  // namespace
}  // namespace torv::app::api
