// Play on a profile: the launch pipeline from the window. The command already runs as a task of
// its own, so the launch runs in it.
#include "app/src/commands/registry.hpp"
#include "app/src/handles.hpp"

namespace torv::app::commands {
namespace {

const Registration play_profile_cmd("play_profile", [](Call& c) -> std::expected<std::string, std::string> {
  launch::PlayRequest request;
  request.profile_id = c.arg<std::string>("profileId");
  request.world_name = c.opt_arg<std::string>("worldName");
  request.server_address = c.opt_arg<std::string>("serverAddress");
  return play_profile(c.state(), request, c.shared_state());
});

}  // namespace
}  // namespace torv::app::commands
