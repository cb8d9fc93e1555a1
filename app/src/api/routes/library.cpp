// GET /v1/mods: the mod library for local tools, through the same core call as the command.
#include "app/src/api/router.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::api {
namespace {

const Route list_mods(Method::Get, "/v1/mods", [](Request& req) -> Reply {
  auto mods = library::get_mod_library(iteration_services(req.app()));
  if (!mods) return api_error_from_message(mods.error().display());
  return Response::json(*mods);
});

}  // namespace
}  // namespace torv::app::api
