// Saved servers and worlds of a profile: the IPC commands. The operations live in
// core/profile/servers and are shared with the local API's routes.

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/profile/servers.hpp"

namespace torv::app::commands {
namespace {

// Puts four handlers into the shared command table during static initialisation; they run later,
// when a call arrives under their name. Each handler reads its arguments before it builds the
// profile services, so a missing or mistyped one ends the call before the core operation is
// reached. Adding and removing answer with the same list type as listing, so the caller reads one
// shape from all three.
const Registration list_profile_servers_cmd("list_profile_servers",
                                            [](Call& call) -> Result<std::vector<minecraft::ServerEntry>> {
                                              auto id = call.arg<std::string>("profileId");
                                              auto services = profile_services(call.state());
                                              return profile::list_profile_servers(services, id);
                                            });

// All three arguments are required. Given {"profileId":"p1","name":"Home"}, the first two reads
// succeed and the read of address throws ArgumentError, which the dispatch turns into the call's
// failure text; nothing is added.
const Registration add_profile_server_cmd("add_profile_server",
                                          [](Call& call) -> Result<std::vector<minecraft::ServerEntry>> {
                                            auto id = call.arg<std::string>("profileId");
                                            auto name = call.arg<std::string>("name");
                                            auto address = call.arg<std::string>("address");
                                            auto services = profile_services(call.state());
                                            return profile::add_profile_server(services, id, name, address);
                                          });

// The request names the entry by address alone; a display name is not read, so sending one has no
// effect.
const Registration remove_profile_server_cmd("remove_profile_server",
                                             [](Call& call) -> Result<std::vector<minecraft::ServerEntry>> {
                                               auto id = call.arg<std::string>("profileId");
                                               auto address = call.arg<std::string>("address");
                                               auto services = profile_services(call.state());
                                               return profile::remove_profile_server(services, id, address);
                                             });

const Registration list_profile_worlds_cmd("list_profile_worlds",
                                           [](Call& call) -> Result<std::vector<minecraft::ProfileWorld>> {
                                             auto id = call.arg<std::string>("profileId");
                                             auto services = profile_services(call.state());
                                             return profile::list_profile_worlds(services, id);
                                           });

}  // namespace
}  // namespace torv::app::commands
