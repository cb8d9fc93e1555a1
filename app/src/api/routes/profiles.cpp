// The profile routes of the local API: the same operations as the profile commands, mapped to
// HTTP (list, get, create, rename, delete, launch settings, duplicate).

#include <fmt/format.h>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/services.hpp"
#include "core/profile/operations.hpp"
#include "core/profile/store.hpp"

namespace torv::app::api {

// Maps HTTP requests onto the stored profiles: a handler takes the id from the path and any
// changes from a JSON body, makes one core call and wraps its result. Most handlers go through
// profile services built for that request, while the lookup of a single profile borrows a database
// connection directly. The two routes that make a new profile answer 201 with it, and deletion
// answers without a body.
struct CreateProfileBody {
  std::string name;
  std::string mc_version;
  // An empty optional is handed to create_profile as it is, so "no loader given" stays distinct
  // from an empty string. The same goes for loader_version.
  std::optional<std::string> loader;
  std::optional<std::string> loader_version;
};
// Names the members that take part in the JSON form, so one added to the struct has to be added
// here too.
TORV_JSON_RECORD(CreateProfileBody, name, mc_version, loader, loader_version)

struct RenameProfileBody {
  std::string name;
};
TORV_JSON_RECORD(RenameProfileBody, name)

struct DuplicateProfileBody {
  std::optional<std::string> new_name;
};
TORV_JSON_RECORD(DuplicateProfileBody, new_name)

namespace {

// Has to stay constexpr: fmt checks the format string against its arguments at compile time.
constexpr std::string_view kProfileNotFound = "Profile {} not found";

const Route list_profiles_route(Method::Get, "/v1/profiles", [](Request& req) -> Reply {
  auto s = profile_services(req.app());
  auto list = profile::list_profiles(s);
  if (!list) return api_error_from_message(list.error().display());
  return Response::json(*list);
});

const Route create_profile_route(Method::Post, "/v1/profiles", [](Request& req, Json<CreateProfileBody> body) -> Reply {
  auto s = profile_services(req.app());
  auto created = profile::create_profile(s, body->name, body->mc_version, body->loader, body->loader_version);
  if (!created) return api_error_from_message(created.error().display());
  return Response::json(*created, 201);
});

const Route get_profile_route(Method::Get, "/v1/profiles/{id}", [](Request& req) -> Reply {
  // The server has already percent-decoded the parameter, so "a%20b" in the path is "a b" here.
  const std::string& id = req.param("id");
  // The callback captures id by reference, which works because its result is needed, and returned,
  // before this statement ends.
  auto found = req.app().db->with([&](state::Connection& c) { return profile::get_profile(c, id); });
  // The result has two layers: the outer one says whether the query worked, the inner one whether
  // a profile exists. They are tested in that order because reading *found after a failure is
  // undefined; **found then unwraps both.
  if (!found) return api_error_from_core_error(found.error());
  // A missing profile is not a failed query, so the 404 is built here directly and does not depend
  // on the wording of an error text.
  if (!*found) return ApiError::not_found(fmt::format(kProfileNotFound, id));
  return Response::json(**found);
});

const Route rename_profile_route(Method::Patch, "/v1/profiles/{id}",
                                 [](Request& req, Json<RenameProfileBody> body) -> Reply {
                                   auto s = profile_services(req.app());
                                   auto renamed = profile::rename_profile(s, req.param("id"), body->name);
                                   if (!renamed) return api_error_from_message(renamed.error().display());
                                   return Response::json(*renamed);
                                 });

const Route delete_profile_route(Method::Delete, "/v1/profiles/{id}", [](Request& req) -> Reply {
  auto s = profile_services(req.app());
  auto deleted = profile::delete_profile(s, req.param("id"));
  if (!deleted) return api_error_from_message(deleted.error().display());
  return Response::no_content();
});

// The body is the core's own ProfileOverrides type, so its JSON keys are set there and not in this
// file. The whole object goes to one call, and the reply carries what that call returns.
const Route profile_settings_route(Method::Put, "/v1/profiles/{id}/settings",
                                   [](Request& req, Json<profile::ProfileOverrides> body) -> Reply {
                                     auto s = profile_services(req.app());
                                     auto saved = profile::update_profile_settings(s, req.param("id"), *body);
                                     if (!saved) return api_error_from_message(saved.error().display());
                                     return Response::json(*saved);
                                   });

const Route duplicate_profile_route(Method::Post, "/v1/profiles/{id}/duplicate",
                                    [](Request& req, OptionalJson<DuplicateProfileBody> body) -> Reply {
                                      auto s = profile_services(req.app());
                                      std::optional<std::string> name;
                                      // No body and a body without new_name both leave name empty,
                                      // and the core call then gets no name. With {"new_name":"B"}
                                      // it gets "B".
                                      if (body.value) name = body.value->new_name;
                                      auto dup = profile::duplicate_profile(s, req.param("id"), name);
                                      if (!dup) return api_error_from_message(dup.error().display());
                                      return Response::json(*dup, 201);
                                    });

}  // namespace
}  // namespace torv::app::api
