// Iterations for local tools: request, list, resume and apply, over the same core calls as
// the IPC commands.
#include "app/src/api/router.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::api {
namespace {

// Builds the services that the iteration handlers below pass to the library calls, anew for each
// request, from both the app state and its shared handle. The handlers keep no state between
// requests: they take their arguments from the body or query, make one library call and map its
// error text or its result to a reply.
library::IterationServices services(Request& req) { return iteration_services(req.app(), req.shared_app()); }

const Route request(Method::Post, "/v1/iterations",
                    [](Request& req, Json<library::RequestIterationArgs> body) -> Reply {
                      auto id = library::request_iteration(services(req), *body);
                      if (!id) return api_error_from_message(id.error().display());
                      // Only the id goes back, wrapped in a record so that the JSON is an object
                      // and not a bare value.
                      return Response::json(library::RequestIterationResponse{*id});
                    });

const Route list(Method::Get, "/v1/iterations", [](Request& req, Query<library::ListIterationsQuery> q) -> Reply {
  // The instance id from the query is passed on as it came; this handler does no filtering itself.
  auto rows = library::list_iterations(services(req), q->instance_id);
  if (!rows) return api_error_from_message(rows.error().display());
  return Response::json(*rows);
});

const Route resume(Method::Post, "/v1/iterations/resume", [](Request& req) -> Reply {
  // Takes no iteration id, so a caller cannot pick which one to resume. Only the error is looked
  // at; a success answers without a body.
  auto started = library::resume_iteration_polls(services(req));
  if (!started) return api_error_from_message(started.error().display());
  return Response::no_content();
});

const Route apply(Method::Post, "/v1/iterations/apply",
                  [](Request& req, Json<library::ApplyIterationArgs> body) -> Reply {
                    auto result = library::apply_iteration(services(req), *body);
                    if (!result) return api_error_from_message(result.error().display());
                    return Response::json(*result);
                  });

}  // namespace
}  // namespace torv::app::api
