// Instances (list, delete, play a generation's test run), live runs (list, stop) and a test server's console over HTTP.
#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/mod_run.hpp"
#include "core/instance/directory.hpp"
#include "core/instance/store.hpp"
#include "core/state/db.hpp"

namespace torv::app::api {
namespace {

// The body of a console command.
struct CommandBody {
  std::string command;
};
TORV_JSON_RECORD(CommandBody, command)

struct PlayModResponse {
  std::string instance_id;
};
TORV_JSON_RECORD(PlayModResponse, instance_id)

const Route list_instances_route(Method::Get, "/v1/instances", [](Request& req) -> Reply {
  auto rows = req.app().db->with([](state::Connection& db) { return instance::list_instance_rows(db); });
  if (!rows) return api_error_from_message(rows.error().display());
  return Response::json(*rows);
});

const Route run_command_route(Method::Post, "/v1/runs/{id}/command", [](Request& req, Json<CommandBody> body) -> Reply {
  auto sent = req.app().test_runs.consoles->send_command(req.param("id"), body.value.command);
  if (!sent) return api_error_from_message(sent.error().display());
  return Response::no_content();
});

// A test run from a local tool: the launch of the mod card's Play. It runs as a task of its own
// that this request waits for, so a caller that hangs up cannot leave an unsupervised run.
const Route play_mod_route(Method::Post, "/v1/instances/by-generation/{generation_id}/play", [](Request& req) -> Reply {
  auto outcome = play_mod_detached(req.shared_app(), req.param("generation_id"));
  if (!outcome) return api_error_from_message(outcome.error().display());
  return Response::json(PlayModResponse{std::move(*outcome)});
});

const Route list_runs_route(Method::Get, "/v1/runs",
                            [](Request& req) -> Reply { return Response::json(req.app().runs->running_ids()); });

const Route stop_run_route(Method::Post, "/v1/runs/{id}/stop", [](Request& req) -> Reply {
  req.app().runs->request_run_stop(req.param("id"));
  return Response::no_content();
});

const Route delete_instance_route(Method::Delete, "/v1/instances/{id}", [](Request& req) -> Reply {
  auto& s = req.app();
  auto deleted = instance::delete_instance_and_files(*s.db, *s.runs, s.data_dir, req.param("id"), s.rt);
  if (!deleted) return api_error_from_message(deleted.error().display());
  return Response::no_content();
});

}  // namespace
}  // namespace torv::app::api
