// The browser sign-in through its two doors: the IPC command `login_quillory` and the local API
// route POST /v1/auth/quillory/login, both with a fake browser as the state's URL opener.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/src/wiring/services.hpp"
#include "core/secrets/secret_store.hpp"
#include "tests/fakes/platform/fake_browser.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/test_db.hpp"

using namespace torv;

namespace {

// Browser visits run in the background; the fixture waits for them before it goes.
struct Visits {
  std::vector<std::future<fakes::FakeBrowserVisit>> list;
  ~Visits() {
    for (auto& v : list) v.wait();
  }
  // The visit runs on its own thread and success is reported at once, so the sign-in can go on
  // while the page is being visited. The URL is copied because the reference ends with the call.
  // The opener keeps a pointer to this object, which must outlive its use.
  std::function<Result<void>(const std::string&)> opener() {
    return [this](const std::string& url) -> Result<void> {
      list.push_back(std::async(std::launch::async, [url] { return fakes::visit_login_page(url); }));
      return {};
    };
  }
};

const std::string kView = R"({"id":"user-3","email":"cat@example.test","display_name":"Cat","logged_in":true})";

struct LoginEntries : ::testing::Test {
  fakes::FakePlatform platform;
  // Declared after the platform, so its destructor waits for the visits while the fake server
  // still exists.
  Visits visits;
  void SetUp() override {
    platform.set_identity({"user-3", "cat@example.test", "Cat", 3600, true});
    platform.start();
  }
  void configure(app::AppState& s) {
    s.api_base_url = platform.base_url();
    s.client_id = fakes::FakePlatform::kClientId;
    s.open_url = visits.opener();
  }
};

TEST_F(LoginEntries, TheCommandSignsInAndTheAccountReadsBack) {
  torv::testing::TestApp app;
  configure(app.state());
  EXPECT_EQ(app.call("login_quillory"), "ok:" + kView);
  EXPECT_EQ(app.call("get_quillory_account"), "ok:" + kView);

  // The second sign-in gets as far as exchanging the code and is refused there. The account from
  // the first one must survive that.
  platform.script_token_reply(fakes::ScriptedReply{400, "bad code", "text/plain", {}});
  EXPECT_EQ(app.call("login_quillory"), "err:Auth error: Token exchange failed (400 Bad Request): bad code");
  EXPECT_EQ(app.call("get_quillory_account"), "ok:" + kView);
}

TEST_F(LoginEntries, TheRouteAnswersTheViewOrABadRequest) {
  torv::testing::ApiFixture api;
  // The state needs a database and a secret store before the sign-in can save an account.
  api.app->db = torv::testing::migrated_database();
  api.app->secrets = secrets::SecretStore::with_key(std::string(32, 'r'));
  configure(*api.app);

  auto r = api.authed("POST", "/v1/auth/quillory/login");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kView);
  EXPECT_EQ(api.authed("GET", "/v1/auth/quillory").body, kView);

  platform.script_token_reply(fakes::ScriptedReply{400, "bad code", "text/plain", {}});
  r = api.authed("POST", "/v1/auth/quillory/login");
  // The failure the command reports as "err:" text comes back here as a 400, with the same message
  // inside the JSON error.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(
      r.body,
      R"({"error":{"code":"bad_request","message":"Auth error: Token exchange failed (400 Bad Request): bad code"}})");
  // Without the bearer token the route is refused.
  EXPECT_EQ(api.send("POST", "/v1/auth/quillory/login").status, 401);
}

}  // namespace
