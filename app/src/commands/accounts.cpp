// Game account commands: offline accounts, the device-code sign-in, listing, switching and
// removal. Tokens never leave the core: the window gets MinecraftAccountInfo only.
#include "app/src/commands/registry.hpp"
#include "core/auth/accounts.hpp"
#include "core/runtime/event_sink.hpp"

namespace torv::app::commands {
namespace {

using auth::MinecraftAccountInfo;

const Registration add_offline("add_offline_minecraft_account",
                               [](Call& c) -> std::expected<MinecraftAccountInfo, std::string> {
                                 auto name = auth::validate_offline_username(c.arg<std::string>("username"));
                                 if (!name) return std::unexpected(name.error());
                                 auto account = auth::make_offline_account(*name);
                                 AppState& s = c.state();
                                 auto r = s.db->with([&](state::Connection& conn) {
                                   return auth::insert_minecraft_account(conn, *s.secrets, account, *s.clock);
                                 });
                                 if (!r) return std::unexpected(r.error().display());
                                 return auth::account_info(account);
                               });

const Registration get_accounts("get_minecraft_accounts", [](Call& c) -> Result<std::vector<MinecraftAccountInfo>> {
  AppState& s = c.state();
  TORV_TRY(auto all, s.db->with([&](state::Connection& conn) { return auth::list_minecraft_accounts(conn, *s.secrets); }));
  std::vector<MinecraftAccountInfo> out;
  for (const auto& a : all) out.push_back(auth::account_info(a));
  return out;
});

const Registration login("login_minecraft", [](Call& c) -> Result<MinecraftAccountInfo> {
  AppState& s = c.state();
  auto cfg = auth::MicrosoftAuthConfig::from_hosts(s.hosts);
  cfg.poll_interval = s.timings.device_code_poll;
  cfg.max_wait = s.timings.device_code_max_wait;
  TORV_TRY(auto account, auth::login_with_device_code(s.http, cfg, [&](const auth::DeviceCodePrompt& p) {
             s.events->emit("mc-device-code", json::to_json(p));
           }, *s.clock));
  account.is_active = true;
  TORV_TRY_VOID(s.db->with(
      [&](state::Connection& conn) { return auth::insert_minecraft_account(conn, *s.secrets, account, *s.clock); }));
  return auth::account_info(account);
});

const Registration remove_account("remove_minecraft_account", [](Call& c) -> Result<void> {
  auto uuid = c.arg<std::string>("uuid");
  return c.state().db->with([&](state::Connection& conn) { return auth::remove_minecraft_account(conn, uuid); });
});

const Registration set_active("set_active_minecraft_account", [](Call& c) -> Result<void> {
  auto uuid = c.arg<std::string>("uuid");
  return c.state().db->with([&](state::Connection& conn) { return auth::set_active_minecraft_account(conn, uuid); });
});

}  // namespace
}  // namespace torv::app::commands
