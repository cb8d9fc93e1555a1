// Play on a profile or a mod: the launch pipelines from the window. The command already runs as a task of
// its own, so the launch runs in it.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/mod_run.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::commands {
namespace {

const Registration play_profile_cmd("play_profile", [](Call& c) -> Result<std::string> {
  launch::PlayRequest request;
  request.profile_id = c.arg<std::string>("profileId");
  request.world_name = c.opt_arg<std::string>("worldName");
  request.server_address = c.opt_arg<std::string>("serverAddress");
  return play_profile(c.state(), request, c.shared_state());
});

// Play on a mod card: a test run of the generation's newest JAR, resolved with the run id.
const Registration play_mod_cmd("play_mod", [](Call& c) -> Result<std::string> {
  return play_mod(c.state(), c.arg<std::string>("generationId"), c.shared_state());
});

}  // namespace
}  // namespace torv::app::commands
