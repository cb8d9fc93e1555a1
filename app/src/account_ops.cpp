/*
 * Signs in a game account by device code, with the hosts, poll interval and longest wait taken
 * from the application state, and passes the prompt on as an event.
 */
#include "app/src/account_ops.hpp"

#include "core/json/write.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::app {

Result<auth::MinecraftAccountInfo> login_minecraft(AppState& s) {
  auto cfg = auth::MicrosoftAuthConfig::from_hosts(s.hosts);
  cfg.poll_interval = s.timings.device_code_poll;
  cfg.max_wait = s.timings.device_code_max_wait;
  return auth::login_and_store(
      *s.db, *s.secrets, s.http, cfg,
      [&](const auth::DeviceCodePrompt& p) { s.events->emit("mc-device-code", json::to_json(p)); }, *s.clock);
}

}  // namespace torv::app
