// Game accounts and Java runtimes over the local API, on a whole application state.
#include <gtest/gtest.h>

#include "core/auth/microsoft.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/microsoft/fake_microsoft.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using namespace std::chrono_literals;

// Walks one state through the life of its accounts: a refused name, an offline account, a
// Microsoft sign-in, a switch of the active account and a removal. Later steps build on the
// accounts left by earlier ones, so the order matters.
TEST(AccountRoutes, OfflineLoginActivateRemove) {
  fakes::FakeMicrosoft ms;
  ms.start();
  ms.pending_polls = 0;
  torv::testing::TestApp app([&](app::AppConfig& c) {
    // The four service addresses lead to the one fake, so the whole sign-in chain stays inside the
    // test.
    c.hosts.ms_login_url = c.hosts.xbox_user_auth_url = c.hosts.xsts_auth_url = c.hosts.mc_services_url = ms.base_url();
    c.hosts.ms_client_id = "torv-test-client";
  });
  app.state().timings.device_code_poll = 5ms;
  torv::testing::ApiFixture api(app.shared());
  const net::Headers json = {{"Content-Type", "application/json"}};

  auto bad = api.authed("POST", "/v1/auth/minecraft/offline", json, R"({"username":"a b"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("Username can only contain letters, numbers, and underscores"), std::string::npos)
      << bad.body;

  auto added = api.authed("POST", "/v1/auth/minecraft/offline", json, R"({"username":"Steve"})");
  EXPECT_EQ(added.status, 201);
  // The id can be written out because it is a version 3 UUID (third group 3c21), computed from the
  // name: Steve gets the same one on each run.
  EXPECT_EQ(
      added.body,
      R"({"uuid":"5627dd98-e6be-3c21-b8a8-e92344183641","username":"Steve","skin_url":null,"is_active":true,"is_offline":true})");

  auto login = api.authed("POST", "/v1/auth/minecraft/login");
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_NE(login.body.find("\"username\":\"Alex\""), std::string::npos);
  EXPECT_EQ(app.events().named("mc-device-code").size(), 1u);

  auto list = api.authed("GET", "/v1/auth/minecraft");
  EXPECT_EQ(list.status, 200);
  EXPECT_LT(list.body.find("Alex"), list.body.find("Steve"));  // the new sign-in is active, listed first
  EXPECT_EQ(list.body.find("mc-access"), std::string::npos);

  // Offline accounts can be made active too, and the list order follows: Steve moves back ahead of
  // Alex.
  EXPECT_EQ(api.authed("POST", "/v1/auth/minecraft/5627dd98-e6be-3c21-b8a8-e92344183641/active").status, 204);
  list = api.authed("GET", "/v1/auth/minecraft");
  EXPECT_LT(list.body.find("Steve"), list.body.find("Alex"));
  EXPECT_EQ(api.authed("DELETE", "/v1/auth/minecraft/5627dd98-e6be-3c21-b8a8-e92344183641").status, 204);
  EXPECT_EQ(api.authed("GET", "/v1/auth/minecraft").body.find("Steve"), std::string::npos);
  // get() sends the request without the credentials that authed() adds, so the same path answers
  // 401 instead of 200.
  EXPECT_EQ(api.get("/v1/auth/minecraft").status, 401);
}

// Without a client id of its own Torv does not sign in at all: the command and the route fail
// with the text naming the variable before anything is sent, and offline accounts still work.
TEST(AccountRoutes, MicrosoftSignInWithoutClientIdFailsBeforeAnyRequest) {
  fakes::FakeMicrosoft ms;
  ms.start();
  ms.pending_polls = 0;
  for (const char* client_id : {"", "  "}) {
    SCOPED_TRACE(std::string("client id '") + client_id + "'");
    torv::testing::TestApp app([&](app::AppConfig& c) {
      c.hosts.ms_login_url = c.hosts.xbox_user_auth_url = c.hosts.xsts_auth_url = c.hosts.mc_services_url =
          ms.base_url();
      // The empty entry leaves the config untouched and so tests the default; the two blanks are
      // set explicitly and must be treated as no id as well.
      if (*client_id) c.hosts.ms_client_id = client_id;
    });
    EXPECT_EQ(app.state().hosts.ms_client_id, client_id);  // no built-in id behind an unset variable
    torv::testing::ApiFixture api(app.shared());
    const std::string text = std::string("Minecraft auth error: ") + auth::kMsClientIdMissing;

    EXPECT_EQ(app.call("login_minecraft"), "err:" + text);
    auto login = api.authed("POST", "/v1/auth/minecraft/login");
    // The route's exact status is left open; what counts is that it is not 200 and carries the
    // same text as the command.
    EXPECT_NE(login.status, 200);
    EXPECT_NE(login.body.find(auth::kMsClientIdMissing), std::string::npos) << login.body;
    EXPECT_TRUE(ms.server().requests().empty());
    EXPECT_TRUE(app.events().named("mc-device-code").empty());

    auto added = api.authed("POST", "/v1/auth/minecraft/offline", {{"Content-Type", "application/json"}},
                            R"({"username":"Steve"})");
    EXPECT_EQ(added.status, 201) << added.body;
  }
}

TEST(JavaRoutes, InstallAndList) {
  fakes::FakeAdoptium adoptium;
  adoptium.start();
  torv::testing::TestApp app([&](app::AppConfig& c) { c.hosts.adoptium_url = adoptium.base_url(); });
  torv::testing::ApiFixture api(app.shared());
  EXPECT_EQ(api.authed("GET", "/v1/java").body, "[]");
  // A negative version gets 422, not the 400 that the offline route gives a bad username.
  auto bad = api.authed("POST", "/v1/java/install", {{"Content-Type", "application/json"}}, R"({"major_version":-1})");
  EXPECT_EQ(bad.status, 422);
  auto r = api.authed("POST", "/v1/java/install", {{"Content-Type", "application/json"}}, R"({"major_version":21})");
  EXPECT_EQ(r.status, 204) << r.body;
  // Read straight after the 204 with no waiting: the install has to be finished and recorded when
  // the POST returns.
  auto list = api.authed("GET", "/v1/java");
  EXPECT_NE(list.body.find("\"major_version\":21"), std::string::npos) << list.body;
}
