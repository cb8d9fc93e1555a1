// GET /v1/auth/quillory, POST /v1/auth/quillory/logout and POST
// /v1/auth/quillory/dev-login over loopback, against a fake platform.
#include <gtest/gtest.h>

#include "app/src/wiring/services.hpp"
#include "core/secrets/secret_store.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_db.hpp"

using namespace torv;
using torv::testing::ApiFixture;

namespace {

const net::Headers kJson = {{"Content-Type", "application/json"}};

struct QuilloryRoutes : ::testing::Test {
  fakes::FakePlatform platform;
  ApiFixture api;
  void SetUp() override {
    platform.start();
    // Each test gets its own migrated database, so no account is left over from another one.
    api.app->db = torv::testing::migrated_database();
    api.app->secrets = secrets::SecretStore::with_key(std::string(32, 'r'));
    api.app->api_base_url = platform.base_url();
    api.app->client_id = "client-xyz";
  }
  // A failed ASSERT here ends only the helper, not the test that called it.
  void store(const auth::QuilloryAccount& a) {
    ASSERT_TRUE(
        api.app->db->with([&](state::Connection& c) { return auth::save_quillory_account(c, *api.app->secrets, a); }));
  }
};

std::int64_t now() { return runtime::system_clock().unix_seconds(); }

}  // namespace

TEST_F(QuilloryRoutes, AccountAndLogout) {
  // Being signed out is a normal answer: status 200 with the JSON value null, not a 404.
  auto r = api.authed("GET", "/v1/auth/quillory");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");

  // The token ran out five seconds ago, so the GET below has to renew it first. That explains
  // "logged_in" being true and the single token request.
  store({"user-1", "ann@example.test", "Ann", "access-1", "rt-1", now() - 5});
  platform.accept_refresh_token("rt-1");
  r = api.authed("GET", "/v1/auth/quillory");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":"user-1","email":"ann@example.test","display_name":"Ann","logged_in":true})");
  EXPECT_EQ(platform.token_requests(), 1u);

  r = api.authed("POST", "/v1/auth/quillory/logout");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(api.authed("GET", "/v1/auth/quillory").body, "null");

  // A database failure answers as a bad request with the error's text.
  ASSERT_TRUE(api.app->db->with([](state::Connection& c) {
    return c.execute_batch(
        "INSERT INTO quillory_account (id, email, access_token, "
        "token_expires_at) VALUES (X'41', 'e', 't', 1)");
  }));
  r = api.authed("GET", "/v1/auth/quillory");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(
      r.body,
      R"({"error":{"code":"bad_request","message":"Database error: Invalid column type Blob at index: 0, name: id"}})");
  // Without the bearer token nothing runs.
  EXPECT_EQ(api.get("/v1/auth/quillory").status, 401);
}

TEST_F(QuilloryRoutes, DevLogin) {
  // With developer mode off the request is refused here and the platform hears nothing of it.
  auto r = api.authed("POST", "/v1/auth/quillory/dev-login", kJson, R"({"username":"bob"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"bad_request","message":"Dev mode is not enabled. Set TORV_DEV_MODE=1"}})");
  EXPECT_EQ(platform.dev_login_requests(), 0u);

  // Changed on the running state, without building the app again: the route looks at the flag on
  // each request.
  api.app->dev_mode = true;
  struct Case {
    net::Headers headers;
    std::string body;
    std::string sent;
    std::string answer;
  };
  // An empty body without a content type means the same as an empty object, and both send the
  // default user. A mail address is passed on as "email".
  const Case cases[] = {
      // No Content-Type at all ("Content-Type:" with no value keeps libcurl from adding its own).
      {{{"Content-Type", ""}},
       "",
       R"({"username":"dev_user_001"})",
       R"({"id":"dev_dev_user_001","email":"dev_user_001@dev.quillory.test","display_name":"dev_user_001","logged_in":true})"},
      {kJson, "{}", R"({"username":"dev_user_001"})",
       R"({"id":"dev_dev_user_001","email":"dev_user_001@dev.quillory.test","display_name":"dev_user_001","logged_in":true})"},
      {kJson, R"({"username":"Ann@Example.test"})", R"({"email":"Ann@Example.test"})",
       R"({"id":"dev_Ann","email":"Ann@Example.test","display_name":"Ann","logged_in":true})"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so exactly one request must be found and reqs[0] belongs to this
    // case.
    platform.server().clear_log();
    r = api.authed("POST", "/v1/auth/quillory/dev-login", c.headers, c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, c.answer);
    auto reqs = platform.server().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.sent);
  }

  platform.script_dev_login_reply(fakes::ScriptedReply{404, "no such user", "text/plain", {}});
  r = api.authed("POST", "/v1/auth/quillory/dev-login", kJson, R"({"username":"ghost"})");
  // The platform's 404 is passed on as a 404 with its own error code, where the refused developer
  // mode above gave a 400.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":{"code":"not_found","message":"Dev login rejected (404 Not Found): no such user"}})");
}
