// The update command and routes before any request leaves: the feed URL must parse and use
// https, and the update key must read, with each failure's own wording on each door.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fakes/kit/fake_server.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using torv::testing::ApiFixture;
using torv::testing::TestApp;

namespace {

struct UpdateDoors : ::testing::Test {
  fakes::FakeServer feed;
  TestApp app;
  void SetUp() override { feed.start(); }
  void TearDown() override { ::unsetenv("TORV_RELEASE_BASE_URL"); }
};

TEST_F(UpdateDoors, RefusalsBeforeAnyRequest) {
  const std::string good_key = app.state().hosts.update_pubkey;
  struct Case {
    std::string base;
    std::string key;
    std::string check;    // the command's error text
    std::string install;  // the install's error text
    int check_status;     // the route's status
  };
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  const std::string slashes = "Unsupported number of slashes following scheme";
  const Case cases[] = {
      {feed.base_url(), good_key, insecure, insecure, 400},
      {"", good_key, "relative URL without a base", "relative URL without a base", 400},
      {"https://:443", good_key, "empty host", "empty host", 400},
      {"https://127.0.0.1:99999", good_key, "invalid port number", "invalid port number", 400},
      // libcurl reads this as the user name "https" and plain http to the feed.
      {"https:@" + feed.base_url().substr(7), good_key, slashes, slashes, 400},
      {"https://127.0.0.1:1/rel", "bm8=", "Updater not configured: invalid public key: wrong length",
       "invalid public key: wrong length", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.key);
    ::setenv("TORV_RELEASE_BASE_URL", c.base.c_str(), 1);
    app.state().hosts.update_pubkey = c.key;
    EXPECT_EQ(app.call("check_for_update"), "err:" + c.check);
    EXPECT_EQ(app.call("install_update"), "err:" + c.install);
    ApiFixture api(app.shared());
    auto checked = api.authed("GET", "/v1/update");
    EXPECT_EQ(checked.status, c.check_status);
    EXPECT_NE(checked.body.find(nlohmann::json(c.check).dump()), std::string::npos) << checked.body;
    auto installed = api.authed("POST", "/v1/update/install");
    EXPECT_EQ(installed.status, 400);
  }
  // The http feed was never asked.
  EXPECT_TRUE(feed.requests().empty());
}

}  // namespace
