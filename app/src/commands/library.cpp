// The mod library: the player's generated Minecraft mods, fresh from the platform each time.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::commands {
namespace {

const Registration get_mod_library("get_mod_library",
                                   [](Call& c) { return library::get_mod_library(iteration_services(c.state())); });

}  // namespace
}  // namespace torv::app::commands
