// Saved servers and worlds of a profile for local tools: the same core operations as the
// list_profile_servers, add_profile_server, remove_profile_server and list_profile_worlds
// commands, mapped to HTTP. Every failure text goes through api_error_from_message, so
// "Profile not found" answers 404 and every other text 400.

#include <string>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/services.hpp"
#include "core/profile/servers.hpp"

namespace torv::app::api {
namespace {

// The body of an add: "address" is required, an absent "name" counts as empty; other keys are
// ignored.
struct AddServerBody {
  std::string name;
  std::string address;
};
[[maybe_unused]] inline auto torv_json_describe(const AddServerBody*) {
  return json::record<AddServerBody>("AddServerBody", json::field("name", &AddServerBody::name, json::kDefault),
                                     json::field("address", &AddServerBody::address));
}

const Route list_worlds_route(Method::Get, "/v1/profiles/{id}/worlds", [](Request& req) -> Reply {
  auto services = profile_services(req.app());
  return json_or_error(profile::list_profile_worlds(services, req.param("id")));
});

const Route list_servers_route(Method::Get, "/v1/profiles/{id}/servers", [](Request& req) -> Reply {
  auto services = profile_services(req.app());
  return json_or_error(profile::list_profile_servers(services, req.param("id")));
});

const Route add_server_route(Method::Post, "/v1/profiles/{id}/servers",
                             [](Request& req, Json<AddServerBody> body) -> Reply {
                               auto services = profile_services(req.app());
                               return json_or_error(
                                   profile::add_profile_server(services, req.param("id"), body->name, body->address));
                             });

const Route remove_server_route(Method::Delete, "/v1/profiles/{id}/servers/{address}", [](Request& req) -> Reply {
  auto services = profile_services(req.app());
  return json_or_error(profile::remove_profile_server(services, req.param("id"), req.param("address")));
});

}  // namespace
}  // namespace torv::app::api
