// Self-update for local tools: the same check and install as the commands. A successful
// install never answers: the program restarts while the request is open.

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::api {
namespace {

const Route check_route(Method::Get, "/v1/update", [](Request& req) -> Reply {
  auto result = check_for_update(req.app());
  if (!result) return api_error_from_message(result.error().display());
  return Response::json(*result);
});

const Route install_route(Method::Post, "/v1/update/install", [](Request& req) -> Reply {
  auto installed = install_update(req.app());
  if (!installed) return api_error_from_message(installed.error().display());
  // Reached only where restarting returns (tests): the install itself is done.
  return Response::no_content();
});

}  // namespace
}  // namespace torv::app::api
