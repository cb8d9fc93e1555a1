// Iterations of a generated mod: request a fixed build, list and resume the status pollers,
// and install a ready build.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::commands {
namespace {

library::IterationServices services(Call& c) { return iteration_services(c.state(), c.shared_state()); }

const Registration request("request_iteration", [](Call& c) {
  auto args = c.arg<library::RequestIterationArgs>("args");
  return library::request_iteration(services(c), args);
});

const Registration list("list_iterations", [](Call& c) {
  auto instance_id = c.opt_arg<std::string>("instanceId");
  return library::list_iterations(services(c), instance_id);
});

const Registration resume("resume_iteration_polls",
                          [](Call& c) { return library::resume_iteration_polls(services(c)); });

const Registration apply("apply_iteration", [](Call& c) {
  auto args = c.arg<library::ApplyIterationArgs>("args");
  return library::apply_iteration(services(c), args);
});

}  // namespace
}  // namespace torv::app::commands
