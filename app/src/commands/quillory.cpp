// Platform account commands: the browser sign-in, who is signed in (renewing a stale token on the way), sign-out,
// the access token for the assistant chat, and developer mode with its sign-in. Tokens leave
// the core only through get_quillory_access_token; the account view never carries them.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::app::commands {
namespace {

const Registration get_account("get_quillory_account",
                               [](Call& c) { return auth::get_quillory_account(quillory_token_source(c.state())); });

// The browser sign-in; returns once the whole sign-in has ended (up to its 300 s wait).
const Registration login("login_quillory",
                         [](Call& c) { return auth::login_quillory(quillory_login_services(c.state())); });

const Registration logout("logout_quillory", [](Call& c) { return auth::logout_quillory(*c.state().db); });

const Registration access_token("get_quillory_access_token", [](Call& c) -> Result<std::optional<std::string>> {
  return auth::get_valid_quillory_token(quillory_token_source(c.state()));
});

const Registration is_dev_mode("is_dev_mode", [](Call& c) -> Result<bool> { return c.state().dev_mode; });

const Registration auto_dev_login("get_auto_dev_login", [](Call& c) -> Result<std::optional<std::string>> {
  return auth::auto_dev_login_name(c.state().dev_mode, c.state().auto_dev_login);
});

const Registration dev_login("dev_login_quillory", [](Call& c) {
  auto username = c.opt_arg<std::string>("username");
  AppState& s = c.state();
  return auth::dev_login_quillory(*s.db, *s.secrets, s.http, s.api_base_url, s.dev_mode, username, *s.clock);
});

}  // namespace
}  // namespace torv::app::commands
