/*
 * Calls the Quillory account commands by name on a test app and compares the whole answer text,
 * which is "ok:" and JSON or "err:" and a message. Before each test a fake platform starts and an
 * app is built from an empty environment; tests that need developer mode then build the app again
 * with other variables. Accounts are written and read through the app's own database and secret
 * store, so a test can begin with a state no command produced and check what a command left
 * behind. The platform's request log and counters show whether a command used the network.
 */
#include <gtest/gtest.h>

#include "app/src/config.hpp"
#include "app/src/wiring/services.hpp"
#include "core/state/db.hpp"
#include "tests/auth/quillory_support.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using namespace torv::quillory_testing;
using fakes::FakePlatform;
using fakes::ScriptedReply;

namespace {

using Env = std::map<std::string, std::string>;

// The launcher as the window sees it, pointed at a fake platform, configured from `env`.
struct Commands : ::testing::Test {
  FakePlatform platform;
  // Held by pointer so that make_app can replace it in the middle of a test. It is declared after
  // the platform and therefore destroyed before it, so the app never outlives the server it talks
  // to.
  std::unique_ptr<torv::testing::TestApp> app;

  void SetUp() override {
    // The platform has to be up first, because make_app takes its base URL into the configuration.
    platform.start();
    make_app({});
  }
  // Replaces the app. The new one is built before the old one is destroyed, and a reference taken
  // from state() earlier is dead afterwards.
  void make_app(const Env& env) {
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) {
      // The lookup reads the given map, so the variables of the real process have no influence. A
      // name that is absent gives nullopt, while one set to "" gives an empty string, and
      // DeveloperModeGating depends on that difference.
      auto from_env = app::read_config(
          [&](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
          },
          nullptr);
      // Only the two developer settings come from the variables. The address and the client id are
      // fixed here, so no test environment can lead the app away from the fake platform.
      c.dev_mode = from_env.dev_mode;
      c.auto_dev_login = from_env.auto_dev_login;
      c.api_base_url = platform.base_url();
      c.client_id = "client-xyz";
    });
  }
  app::AppState& state() { return app->state(); }
  // A failed ASSERT leaves only this helper; the test that called it runs on and is still reported
  // as failed.
  void store(const auth::QuilloryAccount& a) {
    ASSERT_TRUE(
        state().db->with([&](state::Connection& c) { return auth::save_quillory_account(c, *state().secrets, a); }));
  }
  // An empty result means that no account is stored. A failed load throws instead, because ASSERT
  // cannot be used in a function that returns a value; gtest reports the exception as a test
  // failure.
  std::optional<auth::QuilloryAccount> stored() {
    auto r = state().db->with([&](state::Connection& c) { return auth::load_quillory_account(c, *state().secrets); });
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  }
  std::size_t requests() { return platform.server().requests().size(); }
};

// Left open after the comma on purpose: each use appends the "logged_in" member and the closing
// brace.
const std::string kAnnView = R"({"id":"user-1","email":"user-1@example.test","display_name":"Ann",)";

}  // namespace

TEST_F(Commands, SignedOut) {
  CapturedLog log;
  EXPECT_EQ(app->call("get_quillory_account"), "ok:null");
  EXPECT_EQ(app->call("get_quillory_access_token"), "ok:null");
  // With nobody signed in the command answers null, but code that cannot go on without a token
  // gets an error with a text for the user.
  auto token = app::require_quillory_token(state());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().display(), "Not signed in to Quillory. Please sign in again.");
  // Signing out while signed out is a success, not an error.
  EXPECT_EQ(app->call("logout_quillory"), "ok:null");
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(Commands, FreshAndStaleAccounts) {
  // An hour ahead is well beyond the 300 seconds a token must have left to count as fresh, so both
  // commands answer from the database without a request.
  store(make_account("user-1", unix_now() + 3600, "rt-1", "Ann", "fresh-access"));
  EXPECT_EQ(app->call("get_quillory_account"), "ok:" + kAnnView + R"("logged_in":true})");
  EXPECT_EQ(app->call("get_quillory_access_token"), R"(ok:"fresh-access")");
  EXPECT_EQ(app::require_quillory_token(state()), "fresh-access");
  EXPECT_EQ(requests(), 0u);

  // Stale and nothing to refresh with (a developer sign-in that ran out): no request, no log.
  CapturedLog log;
  store(make_account("user-1", unix_now() - 1, std::nullopt, "Ann"));
  EXPECT_EQ(app->call("get_quillory_account"), "ok:" + kAnnView + R"("logged_in":false})");
  // The account is still shown, but its expired token is not handed out.
  EXPECT_EQ(app->call("get_quillory_access_token"), "ok:null");
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(Commands, StaleAccountWhoseRefreshIsRejected) {
  // Kept so that the stored row can be compared in full after the failed refresh.
  auto old = make_account("user-1", unix_now() - 1, "rt-1", "Ann");
  store(old);
  platform.script_token_reply(ScriptedReply{401, "nope", "text/plain", {}});
  CapturedLog log;
  // A refused refresh does not fail the query. The answer is the old account with "logged_in"
  // false, and the reason goes only to the log.
  EXPECT_EQ(app->call("get_quillory_account"), "ok:" + kAnnView + R"("logged_in":false})");
  EXPECT_EQ(lines_with(log, "auto-refresh"),
            std::vector<std::string>{
                "Quillory auto-refresh failed: Auth error: Token refresh failed (401 Unauthorized): nope"});
  // The row stays as it was, refresh token included, and the platform was asked just once.
  EXPECT_EQ(stored(), old);
  EXPECT_EQ(platform.token_requests(), 1u);
}

TEST_F(Commands, StaleAccountIsRenewedOnTheWay) {
  store(make_account("user-1", unix_now() - 1, "rt-1", "Ann"));
  platform.accept_refresh_token("rt-1");
  // The platform now reports another id and email and is given no display name here. The expected
  // answer follows it for the first two and still shows "Ann".
  platform.set_identity({.sub = "user-9", .email = "nine@example.test"});
  EXPECT_EQ(app->call("get_quillory_account"),
            R"(ok:{"id":"user-9","email":"nine@example.test","display_name":"Ann","logged_in":true})");
  EXPECT_EQ(stored()->access_token, platform.last_access_token());
  // The renewed token was saved by the first command, so this one reads it back and the count of
  // token requests stays at 1.
  EXPECT_EQ(app->call("get_quillory_access_token"), "ok:\"" + platform.last_access_token() + "\"");
  EXPECT_EQ(platform.token_requests(), 1u);
}

TEST_F(Commands, RenewedTokenThatCannotBeStoredFailsTheAccountQuery) {
  store(make_account("user-1", unix_now() - 1, "rt-1", "Ann"));
  platform.accept_refresh_token("rt-1");
  // The trigger aborts each UPDATE of the table. The platform therefore grants the refresh and the
  // failure comes only when the new token is written; unlike a refused refresh, this turns the
  // whole query into an error.
  ASSERT_TRUE(state().db->with([](state::Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER no_update BEFORE UPDATE ON quillory_account BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  auto answer = app->call("get_quillory_account");
  EXPECT_TRUE(answer.starts_with("err:Database error: ")) << answer;
  EXPECT_NE(answer.find("disk full"), std::string::npos);
}

TEST_F(Commands, LogoutRemovesTheAccountLocally) {
  // The token is fresh, so a request counted below could come only from the logout itself.
  store(make_account("user-1", unix_now() + 3600, "rt-1", "Ann"));
  EXPECT_EQ(app->call("logout_quillory"), "ok:null");
  EXPECT_EQ(app->call("get_quillory_account"), "ok:null");
  EXPECT_EQ(requests(), 0u);  // the platform is not told
}

TEST_F(Commands, DeveloperModeGating) {
  struct Case {
    Env env;
    const char* is_dev;
    const char* auto_login;
  };
  // The presence of TORV_DEV_MODE decides, not its value: "0" and "" both switch developer mode
  // on. The login name is trimmed, so "  alice \t" becomes "alice", and a name of nothing but
  // spaces counts as none.
  const Case cases[] = {
      {{}, "ok:false", "ok:null"},
      {{{"TORV_AUTO_DEV_LOGIN", "alice"}}, "ok:false", "ok:null"},  // a name without dev mode is ignored
      {{{"TORV_DEV_MODE", "0"}, {"TORV_AUTO_DEV_LOGIN", "  alice \t"}}, "ok:true", R"(ok:"alice")"},
      {{{"TORV_DEV_MODE", ""}, {"TORV_AUTO_DEV_LOGIN", "   "}}, "ok:true", "ok:null"},
      {{{"TORV_DEV_MODE", "1"}}, "ok:true", "ok:null"},
  };
  for (const auto& c : cases) {
    make_app(c.env);
    // The platform lives through all cases, so its log is emptied to make the counts below belong
    // to one case.
    platform.server().clear_log();
    EXPECT_EQ(app->call("is_dev_mode"), c.is_dev);
    EXPECT_EQ(app->call("get_auto_dev_login"), c.auto_login);
    auto login = app->call("dev_login_quillory", R"({"username":"bob"})");
    // Wrapped in std::string so that the texts are compared and not two pointers. Without
    // developer mode the command is refused before anything is sent.
    if (std::string(c.is_dev) == "ok:false") {
      EXPECT_EQ(login, "err:Dev mode is not enabled. Set TORV_DEV_MODE=1");
      EXPECT_EQ(platform.dev_login_requests(), 0u);
    } else {
      EXPECT_TRUE(login.starts_with("ok:")) << login;
      EXPECT_EQ(platform.dev_login_requests(), 1u);
    }
  }
}

TEST_F(Commands, DevLoginSendsUsernameOrEmailUnchanged) {
  make_app({{"TORV_DEV_MODE", "1"}});
  struct Case {
    const char* args;
    const char* body;
  };
  // A missing or null name becomes the default user, but an empty one is sent as it is. The mail
  // address goes under "email" instead of "username"; spaces and capitals are kept in both.
  const Case cases[] = {
      {"{}", R"({"username":"dev_user_001"})"},
      {R"({"username":null})", R"({"username":"dev_user_001"})"},
      {R"({"username":""})", R"({"username":""})"},
      {R"({"username":" bob "})", R"({"username":" bob "})"},
      {R"({"username":" Ann@Example.test "})", R"({"email":" Ann@Example.test "})"},
  };
  for (const auto& c : cases) {
    platform.server().clear_log();
    auto answer = app->call("dev_login_quillory", c.args);
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    auto reqs = platform.server().requests();
    // Has to be an ASSERT, since reqs[0] is read next.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/torv/dev/login");
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
    EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  }
}

TEST_F(Commands, DevLoginStoresTheAccountWithoutRefreshToken) {
  make_app({{"TORV_DEV_MODE", "1"}});
  // A clock that stands still lets the stored expiry be compared exactly with "now" plus 3600. The
  // state gets only a pointer to it, so it must stay alive while commands run.
  runtime::FixedClock clock = runtime::FixedClock::at_unix(unix_now());
  state().clock = &clock;
  // Another identity is signed in first, to show that the developer account takes its place.
  store(make_account("someone-else", unix_now() + 3600, "rt-x"));
  EXPECT_EQ(
      app->call("dev_login_quillory"),
      R"(ok:{"id":"dev_dev_user_001","email":"dev_user_001@dev.quillory.test","display_name":"dev_user_001","logged_in":true})");
  auto a = stored();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "dev_dev_user_001");
  EXPECT_EQ(a->refresh_token, std::nullopt);
  EXPECT_EQ(a->token_expires_at, clock.unix_seconds() + 3600);
  EXPECT_EQ(app->call("get_quillory_access_token"), "ok:\"" + a->access_token + "\"");

  // A token that is out at once: the sign-in still answers logged in, the next query does not.
  platform.set_dev_expires_in(0);
  EXPECT_TRUE(app->call("dev_login_quillory", R"({"username":"zed"})").ends_with(R"("logged_in":true})"));
  // There is no refresh token to renew this account with, so the query can only report it as
  // signed out.
  EXPECT_EQ(app->call("get_quillory_account"),
            R"(ok:{"id":"dev_zed","email":"zed@dev.quillory.test","display_name":"zed","logged_in":false})");
}

TEST_F(Commands, DevLoginFailuresLeaveTheStoredAccount) {
  make_app({{"TORV_DEV_MODE", "1"}});
  auto before = make_account("user-1", unix_now() + 3600, "rt-1", "Ann");
  store(before);

  // The excerpt of a rejection is cut at 200 characters, not bytes.
  std::string long_body;
  // Each "é" takes two bytes in UTF-8, so the body has 1000 characters in 1150 bytes. The expected
  // excerpt is 150 of them plus 50 "x": 200 characters, but 350 bytes.
  for (int i = 0; i < 150; ++i) long_body += "é";
  long_body += std::string(850, 'x');
  std::string excerpt;
  for (int i = 0; i < 150; ++i) excerpt += "é";
  excerpt += std::string(50, 'x');

  struct Case {
    ScriptedReply reply;
    std::string expected;  // full text, or its beginning when it ends with "…"
  };
  // The columns count from 1. The missing field is noticed at the closing brace, column 62; "1.5"
  // ends at column 36, and the second "access_token" key ends at column 34. An empty rejection
  // body leaves the message ending after the colon and space.
  const Case cases[] = {
      {{403, long_body, "text/plain", {}}, "err:Dev login rejected (403 Forbidden): " + excerpt},
      {{500, "", "text/plain", {}}, "err:Dev login rejected (500 Internal Server Error): "},
      {{200, R"({"access_token":"t","expires_in":60,"user_id":"u","email":"e"})", "application/json", {}},
       "err:Dev login response parse: missing field `handle` at line 1 column 62"},
      {{200, R"({"access_token":"t","expires_in":1.5,"user_id":"u","email":"e","handle":"h"})", "application/json", {}},
       "err:Dev login response parse: invalid type: floating point `1.5`, expected i64 at line 1 column 36"},
      {{200,
        R"({"access_token":"t","access_token":"t","expires_in":1,"user_id":"u","email":"e","handle":"h"})",
        "application/json",
        {}},
       "err:Dev login response parse: duplicate field `access_token` at line 1 column 34"},
      {{200, "<html>", "text/html", {}}, "err:Dev login response parse: …"},
  };
  for (const auto& c : cases) {
    platform.script_dev_login_reply(c.reply);
    auto answer = app->call("dev_login_quillory", R"({"username":"bob"})");
    const std::string ellipsis = "…";
    // The mark is longer than one byte, so its whole size is cut off before the beginnings are
    // compared.
    if (c.expected.ends_with(ellipsis))
      EXPECT_TRUE(answer.starts_with(c.expected.substr(0, c.expected.size() - ellipsis.size()))) << answer;
    else
      EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(stored(), before);
  }

  // No server is expected on this port, so the call fails without any HTTP reply and gets a
  // different message. The rest of the text comes from the network layer and is left open.
  state().api_base_url = "http://127.0.0.1:1";
  auto answer = app->call("dev_login_quillory", R"({"username":"bob"})");
  EXPECT_TRUE(answer.starts_with("err:Dev login request failed: ")) << answer;
  EXPECT_EQ(stored(), before);
}

TEST_F(Commands, DataDbHoldsNoPlatformTokenInTheClear) {
  make_app({{"TORV_DEV_MODE", "1"}});
  ASSERT_TRUE(app->call("dev_login_quillory", R"({"username":"bob"})").starts_with("ok:"));
  // Read now, because storing the next account replaces this one.
  std::string dev_token = stored()->access_token;
  // Then a browser-style account with a refresh token, renewed once.
  store(make_account("user-1", unix_now() - 1, "refresh-token-in-use", "Ann", "access-token-that-ran-out"));
  platform.accept_refresh_token("refresh-token-in-use");
  // The stored token has expired, so this call forces the renewal. Without the check the search
  // below could pass although no new tokens were ever written.
  ASSERT_NE(app->call("get_quillory_access_token"), "ok:null");
  const std::string secrets[] = {dev_token, "refresh-token-in-use", "access-token-that-ran-out",
                                 platform.last_access_token(), platform.last_refresh_token()};
  // SQLite can keep recent pages in the write-ahead log and old bytes in freed pages. Both files
  // are therefore searched, for replaced tokens as well as current ones; a file that is not there
  // is skipped.
  for (const char* name : {"data.db", "data.db-wal"}) {
    auto path = app->data_dir() / name;
    if (!std::filesystem::exists(path)) continue;
    std::string bytes = torv::testing::read_file(path);
    for (const auto& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << name << " holds " << s;
  }
}
