// Running games and instances: the instance list, the live run ids, stopping a run, a test
// server's console, deleting an instance.
#include <string>
#include <vector>

#include "app/src/commands/registry.hpp"
#include "core/error.hpp"
#include "core/instance/directory.hpp"
#include "core/instance/store.hpp"
#include "core/state/db.hpp"

namespace torv::app::commands {
namespace {

// Exposes stored instances and live runs to the window. Listing reads database rows, while the
// running ids come from the shared run registry, so the two answers have separate sources.
// Deletion is given both, along with the data directory and the runtime.
const Registration list_instances("list_instances", [](Call& c) -> Result<std::vector<instance::InstanceRecord>> {
  return c.state().db->with([](state::Connection& db) { return instance::list_instance_rows(db); });
});

const Registration send_server_command("send_server_command", [](Call& c) -> Result<void> {
  auto id = c.arg<std::string>("instanceId");
  auto command = c.arg<std::string>("command");
  return c.state().test_runs.consoles->send_command(id, command);
});

const Registration get_running_instances("get_running_instances", [](Call& c) -> Result<std::vector<std::string>> {
  return c.state().runs->running_ids();
});

// Success means that the stop was requested, not that the game has ended. The handler does not
// wait for the run; get_running_instances gives the live ids afterwards.
const Registration stop_instance("stop_instance", [](Call& c) -> Result<void> {
  c.state().runs->request_run_stop(c.arg<std::string>("instanceId"));
  return {};
});

const Registration delete_instance("delete_instance", [](Call& c) -> Result<void> {
  auto id = c.arg<std::string>("instanceId");
  auto& s = c.state();
  return instance::delete_instance_and_files(*s.db, *s.runs, s.data_dir, id, s.rt);
});

}  // namespace
}  // namespace torv::app::commands
