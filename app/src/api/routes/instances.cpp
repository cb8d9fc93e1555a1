// Live runs (list, stop) and instance deletion over HTTP.
#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "core/instance/directory.hpp"

namespace torv::app::api {
namespace {

const Route list_runs_route(Method::Get, "/v1/runs",
                            [](Request& req) -> Reply { return Response::json(req.app().runs->running_ids()); });

const Route stop_run_route(Method::Post, "/v1/runs/{id}/stop", [](Request& req) -> Reply {
  req.app().runs->request_run_stop(req.param("id"));
  return Response::no_content();
});

const Route delete_instance_route(Method::Delete, "/v1/instances/{id}", [](Request& req) -> Reply {
  auto& s = req.app();
  auto deleted = instance::delete_instance_and_files(*s.db, *s.runs, s.data_dir, req.param("id"), s.rt);
  if (!deleted) return api_error_from_message(deleted.error());
  return Response::no_content();
});

}  // namespace
}  // namespace torv::app::api
