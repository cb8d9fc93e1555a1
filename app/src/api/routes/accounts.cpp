// Game accounts over the local API: the same operations as the account commands.
#include "app/src/api/router.hpp"
#include "app/src/wiring/services.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::app::api {
namespace {

// Account handlers that pass the request on to the auth and login functions and turn the outcome
// into a reply. A failed result becomes an API error built from its display text; a success
// becomes the account data as JSON, or an empty reply for activation and removal. Listing and
// offline adding hand over the database and the secret store, activation and removal work on one
// connection borrowed through the database's with, and login gets the whole app state.
struct OfflineAccountBody {
  std::string username;
};
TORV_JSON_RECORD(OfflineAccountBody, username)

const Route list_accounts(Method::Get, "/v1/auth/minecraft", [](Request& req) -> Reply {
  auto list = auth::list_account_infos(*req.app().db, *req.app().secrets);
  if (!list) return api_error_from_message(list.error().display());
  return Response::json(*list);
});

const Route login(Method::Post, "/v1/auth/minecraft/login", [](Request& req) -> Reply {
  auto account = login_minecraft(req.app());
  if (!account) return api_error_from_message(account.error().display());
  return Response::json(*account);
});

const Route add_offline(Method::Post, "/v1/auth/minecraft/offline",
                        [](Request& req, Json<OfflineAccountBody> body) -> Reply {
                          AppState& s = req.app();
                          // The clock comes from the app state too, so this handler reads no
                          // system time of its own.
                          auto account = auth::add_offline_account(*s.db, *s.secrets, body->username, *s.clock);
                          if (!account) return api_error_from_message(account.error().display());
                          // Answers 201 because the call created an account; the body is that
                          // account, so the caller needs no second request.
                          return Response::json(*account, 201);
                        });

const Route set_active(Method::Post, "/v1/auth/minecraft/{uuid}/active", [](Request& req) -> Reply {
  auto r = req.app().db->with(
      [&](state::Connection& c) { return auth::set_active_minecraft_account(c, req.param("uuid")); });
  if (!r) return api_error_from_message(r.error().display());
  return Response::no_content();
});

const Route remove(Method::Delete, "/v1/auth/minecraft/{uuid}", [](Request& req) -> Reply {
  auto r =
      req.app().db->with([&](state::Connection& c) { return auth::remove_minecraft_account(c, req.param("uuid")); });
  if (!r) return api_error_from_message(r.error().display());
  return Response::no_content();
});

}  // namespace
}  // namespace torv::app::api
