// World sync over HTTP: local and cloud worlds, this device, the switch, push, pull and leases.
#include <string>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/sync_handles.hpp"
#include "core/sync/device.hpp"
#include "core/sync/scan.hpp"

namespace torv::app::api {
namespace {

// Exposes world sync over HTTP, with handlers that hold no state of their own. Local worlds and
// device settings need only the database, so those handlers call the core with it directly. Cloud
// listing, push, pull and leases take the whole application state through wiring functions. Each
// call runs on the server's worker thread until it returns, so a long transfer keeps that worker
// busy and its client waiting.
struct SyncWorldQuery {
  std::string instance_id;
};
TORV_JSON_RECORD(SyncWorldQuery, instance_id)

struct PushAnswer {
  // Empty when the push succeeded but yielded no new version, which is still a normal answer and
  // not an error.
  std::optional<std::int32_t> new_version;
};
TORV_JSON_RECORD(PushAnswer, new_version)

Reply no_content_or_error(const Result<void>& r) {
  // Shared by routes whose core call yields no value, where json_or_error would have nothing to
  // serialize. The result is only read during the call, so a temporary can be passed straight in.
  if (!r) return api_error_from_message(r.error().display());
  return Response::no_content();
}

const Route local_worlds_route(Method::Get, "/v1/instances/{id}/local-worlds", [](Request& req) -> Reply {
  return json_or_error(sync::list_local_worlds(*req.app().db, req.param("id")));
});

const Route sync_device_route(Method::Get, "/v1/sync/device", [](Request& req) -> Reply {
  return json_or_error(sync::get_sync_device(*req.app().db));
});

const Route device_label_route(Method::Put, "/v1/sync/device/label",
                               [](Request& req, Json<sync::DeviceLabelBody> body) -> Reply {
                                 auto done = sync::set_sync_device_label(*req.app().db, body->label);
                                 if (!done) return api_error_from_message(done.error().display());
                                 return Response::no_content();
                               });

const Route cloud_enabled_route(Method::Put, "/v1/sync/cloud-enabled",
                                [](Request& req, Json<sync::CloudSyncEnabledBody> body) -> Reply {
                                  auto done = sync::set_cloud_sync_enabled(*req.app().db, body->enabled);
                                  if (!done) return api_error_from_message(done.error().display());
                                  return Response::no_content();
                                });

// A HEAD request is served by the GET handler as well, so it also runs the full cloud listing.
const Route cloud_worlds_route(Method::Get, "/v1/sync/worlds/cloud", [](Request& req) -> Reply {
  auto worlds = list_cloud_worlds(req.app());
  if (!worlds) return api_error_from_message(worlds.error().display());
  return Response::json(*worlds);
});

const Route push_route(Method::Post, "/v1/sync/worlds/{world_id}/push",
                       [](Request& req, Query<SyncWorldQuery> query) -> Reply {
                         // The world comes from the path and the instance from the query string,
                         // so the push needs no JSON body.
                         auto pushed = sync_world_now(req.app(), query->instance_id, req.param("world_id"));
                         if (!pushed) return api_error_from_message(pushed.error().display());
                         // The single dereference removes only the error layer. What remains is
                         // the optional version: 7 gives new_version 7, and an empty one stays
                         // empty.
                         return Response::json(PushAnswer{*pushed});
                       });

const Route pull_route(Method::Post, "/v1/sync/worlds/pull",
                       [](Request& req, Json<sync::PullCloudWorldArgs> body) -> Reply {
                         // The world to pull is described entirely by the body, which is why this
                         // path has no world id.
                         return no_content_or_error(pull_cloud_world(req.app(), *body));
                       });

const Route acquire_route(Method::Post, "/v1/sync/worlds/{world_id}/lease", [](Request& req) -> Reply {
  // Acquire and take-over share one function and differ only in the action passed. Any outcome
  // returned as a value is sent as JSON for the client to inspect; only a failed call becomes an
  // API error.
  auto outcome = world_lease(req.app(), LeaseAction::Acquire, req.param("world_id"));
  if (!outcome) return api_error_from_message(outcome.error().display());
  return Response::json(*outcome);
});

// Uses the same path as acquiring, told apart by the method. Releasing yields no outcome, so it
// has its own function and an empty answer.
const Route release_route(Method::Delete, "/v1/sync/worlds/{world_id}/lease", [](Request& req) -> Reply {
  return no_content_or_error(release_world_lease(req.app(), req.param("world_id")));
});

// Needs a path of its own because POST on the lease path already means Acquire. A client therefore
// has to ask for a take-over explicitly.
const Route take_over_route(Method::Post, "/v1/sync/worlds/{world_id}/lease/take-over", [](Request& req) -> Reply {
  auto outcome = world_lease(req.app(), LeaseAction::TakeOver, req.param("world_id"));
  if (!outcome) return api_error_from_message(outcome.error().display());
  return Response::json(*outcome);
});

}  // namespace
}  // namespace torv::app::api
