// The platform account for local tools: the browser sign-in, who is signed in (renewing a stale
// token on the way), sign-out, and the developer sign-in. Same core calls as the
// IPC commands; failures become API errors through their text.

#include "app/src/api/router.hpp"
#include "app/src/wiring/services.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::app::api {

// Body of POST /v1/auth/quillory/dev-login: the name (or e-mail) to sign in as.
struct DevLoginBody {
  std::optional<std::string> username;
};
TORV_JSON_RECORD(DevLoginBody, username)

namespace {

const Route get_account(Method::Get, "/v1/auth/quillory", [](Request& req) -> Reply {
  auto account = auth::get_quillory_account(quillory_token_source(req.app()));
  if (!account) return api_error_from_message(account.error().display());
  return Response::json(*account);
});

const Route login(Method::Post, "/v1/auth/quillory/login", [](Request& req) -> Reply {
  auto account = auth::login_quillory(quillory_login_services(req.app()));
  if (!account) return api_error_from_message(account.error().display());
  return Response::json(*account);
});

const Route logout(Method::Post, "/v1/auth/quillory/logout", [](Request& req) -> Reply {
  auto done = auth::logout_quillory(*req.app().db);
  if (!done) return api_error_from_message(done.error().display());
  return Response::no_content();
});

const Route dev_login(Method::Post, "/v1/auth/quillory/dev-login",
                      [](Request& req, OptionalJson<DevLoginBody> body) -> Reply {
                        std::optional<std::string> username;
                        if (body.value) username = body.value->username;
                        AppState& s = req.app();
                        auto account = auth::dev_login_quillory(*s.db, *s.secrets, s.http, s.api_base_url, s.dev_mode,
                                                                username, *s.clock);
                        if (!account) return api_error_from_message(account.error().display());
                        return Response::json(*account);
                      });

}  // namespace

}  // namespace torv::app::api
