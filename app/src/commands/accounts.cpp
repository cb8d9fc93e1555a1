// Game account commands: offline accounts, the device-code sign-in, listing, switching and
// removal. Tokens never leave the core: the window gets MinecraftAccountInfo only.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::commands {
namespace {

using auth::MinecraftAccountInfo;

// Registers the Minecraft account commands as namespace-scope objects, each pairing a command name
// with a handler that takes its input from the Call. Adding and listing pass both the database and
// the secret store to the auth functions, while removing and switching need only a database
// connection, borrowed through with().
const Registration add_offline("add_offline_minecraft_account", [](Call& c) -> Result<MinecraftAccountInfo> {
  AppState& s = c.state();
  return auth::add_offline_account(*s.db, *s.secrets, c.arg<std::string>("username"), *s.clock);
});

const Registration get_accounts("get_minecraft_accounts", [](Call& c) -> Result<std::vector<MinecraftAccountInfo>> {
  return auth::list_account_infos(*c.state().db, *c.state().secrets);
});

const Registration login("login_minecraft",
                         [](Call& c) -> Result<MinecraftAccountInfo> { return login_minecraft(c.state()); });

const Registration remove_account("remove_minecraft_account", [](Call& c) -> Result<void> {
  auto uuid = c.arg<std::string>("uuid");
  // The callback captures uuid by reference, which holds because with() hands back the callback's
  // result before uuid goes out of scope.
  return c.state().db->with([&](state::Connection& conn) { return auth::remove_minecraft_account(conn, uuid); });
});

const Registration set_active("set_active_minecraft_account", [](Call& c) -> Result<void> {
  auto uuid = c.arg<std::string>("uuid");
  return c.state().db->with([&](state::Connection& conn) { return auth::set_active_minecraft_account(conn, uuid); });
});

}  // namespace
}  // namespace torv::app::commands
