// The platform account for local tools: who is signed in (renewing a stale
// token on the way), sign-out, and the developer sign-in. Same bodies as the
// IPC commands; failures become API errors through their text.

#include "app/src/commands/quillory.hpp"

#include "app/src/api/router.hpp"

namespace torv::app::api {

// Body of POST /v1/auth/quillory/dev-login: the name (or e-mail) to sign in as.
struct DevLoginBody {
  std::optional<std::string> username;
};
TORV_JSON_RECORD(DevLoginBody, username)

namespace {

const Route get_account(Method::Get, "/v1/auth/quillory", [](Request& req) -> Reply {
  auto account = get_quillory_account_body(req.app());
  if (!account) return api_error_from_message(account.error().display());
  return Response::json(*account);
});

const Route logout(Method::Post, "/v1/auth/quillory/logout", [](Request& req) -> Reply {
  auto done = logout_quillory_body(req.app());
  if (!done) return api_error_from_message(done.error().display());
  return Response::no_content();
});

const Route dev_login(Method::Post, "/v1/auth/quillory/dev-login",
                      [](Request& req, OptionalJson<DevLoginBody> body) -> Reply {
                        std::optional<std::string> username;
                        if (body.value) username = body.value->username;
                        auto account = dev_login_quillory_body(req.app(), username);
                        if (!account) return api_error_from_message(account.error());
                        return Response::json(*account);
                      });

}  // namespace

}  // namespace torv::app::api
