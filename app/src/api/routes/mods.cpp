// The catalogue and the mods of a profile for local tools: the same core operations as the
// IPC commands, mapped to HTTP. Every failure text goes through api_error_from_message, so a
// text with "not found" in it (a catalogue 404 too) answers 404 and every other text 400.

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/services.hpp"
#include "core/mods/changes.hpp"
#include "core/mods/guards.hpp"
#include "core/mods/install.hpp"
#include "core/mods/search.hpp"
#include "core/mods/updates.hpp"

namespace torv::app::api {
namespace {

// Declares HTTP endpoints as namespace-scope Route constants, each pairing a method and a path
// pattern with a handler. Each handler builds its own Modrinth services from the application
// state, passes path parameters, query or body to one core call, and turns the result into a
// reply. The handlers keep nothing between requests, so whatever lasts is held behind those
// services.
struct ModrinthSearchQuery {
  std::string q;
  std::string mc_version;
  std::string loader;
  // An absent limit stays distinct from 0: with none given, the search route uses
  // DEFAULT_SEARCH_LIMIT, while limit=0 reaches the search as 0. The type holds at most 255.
  std::optional<std::uint8_t> limit;
};
// The unnamed pointer parameter only selects this overload by type and is never read. Each field
// ties a key to a member, so a new member needs its own entry here.
[[maybe_unused]] inline auto torv_json_describe(const ModrinthSearchQuery*) {
  return json::record<ModrinthSearchQuery>("ModrinthSearchQuery", json::field("q", &ModrinthSearchQuery::q),
                                           json::field("mc_version", &ModrinthSearchQuery::mc_version),
                                           json::field("loader", &ModrinthSearchQuery::loader),
                                           json::field("limit", &ModrinthSearchQuery::limit));
}

struct InstallBody {
  std::string project_id;
};
[[maybe_unused]] inline auto torv_json_describe(const InstallBody*) {
  return json::record<InstallBody>("InstallBody", json::field("project_id", &InstallBody::project_id));
}

const Route search_route(Method::Get, "/v1/modrinth/search", [](Request& req, Query<ModrinthSearchQuery> q) -> Reply {
  auto s = modrinth_services(req.app());
  auto hits =
      mods::search_modrinth(s.api(), q->q, q->mc_version, q->loader, q->limit.value_or(mods::DEFAULT_SEARCH_LIMIT));
  // The error must be handled before *hits is read, since dereferencing a failed result is
  // undefined.
  if (!hits) return api_error_from_message(hits.error().display());
  return Response::json(*hits);
});

const Route list_mods_route(Method::Get, "/v1/profiles/{id}/mods", [](Request& req) -> Reply {
  auto s = modrinth_services(req.app());
  return json_or_error(mods::list_profile_mods(s, req.param("id")));
});

const Route install_route(Method::Post, "/v1/profiles/{id}/mods", [](Request& req, Json<InstallBody> body) -> Reply {
  auto s = modrinth_services(req.app());
  return json_or_error(mods::install_modrinth_mod(s, req.param("id"), body->project_id));
});

// The request carries two ids and no wanted state, so a client cannot ask for "on" or "off" here.
const Route toggle_route(Method::Post, "/v1/profiles/{id}/mods/{project_id}/toggle", [](Request& req) -> Reply {
  auto s = modrinth_services(req.app());
  return json_or_error(mods::toggle_profile_mod(s, req.param("id"), req.param("project_id")));
});

const Route remove_route(Method::Delete, "/v1/profiles/{id}/mods/{project_id}", [](Request& req) -> Reply {
  auto s = modrinth_services(req.app());
  auto removed = mods::remove_profile_mod(s, req.param("id"), req.param("project_id"));
  // Written out instead of using json_or_error because success has no value to send, only an empty
  // answer.
  if (!removed) return api_error_from_message(removed.error().display());
  return Response::no_content();
});

// This path has as many segments as the DELETE pattern ending in {project_id}. The server picks
// the path first and the method second, so the fixed word has to win the match, or this GET would
// end in a 405. The same holds for update-all below.
const Route updates_route(Method::Get, "/v1/profiles/{id}/mods/updates", [](Request& req) -> Reply {
  auto s = modrinth_services(req.app());
  return json_or_error(mods::check_modrinth_updates(s, req.param("id")));
});

const Route update_route(Method::Post, "/v1/profiles/{id}/mods/{project_id}/update", [](Request& req) -> Reply {
  auto s = modrinth_services(req.app());
  // An update is the same core call as an install, with the project id taken from the path instead
  // of a body: updating "abc" runs exactly what posting project_id "abc" to the mods path runs.
  return json_or_error(mods::install_modrinth_mod(s, req.param("id"), req.param("project_id")));
});

const Route update_all_route(Method::Post, "/v1/profiles/{id}/mods/update-all", [](Request& req) -> Reply {
  auto s = modrinth_services(req.app());
  return json_or_error(mods::update_all_profile_mods(s, req.param("id")));
});

}  // namespace
}  // namespace torv::app::api
