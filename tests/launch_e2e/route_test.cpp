// POST /v1/profiles/{id}/launch: the body rules (the Content-Type decides whether a body is
// read at all) and how the launch's failure texts become answers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/launch_e2e/launch_fixture.hpp"
#include "tests/support/api_fixture.hpp"

namespace torv::testing {
namespace {

// One raw HTTP/1.1 exchange: the HTTP client always labels a body it sends, and this test needs
// a body without any Content-Type header.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect yields an empty string after the socket is closed, so the caller's search for
  // an expected text then fails instead of the test crashing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  (void)::send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[4096];
  // Collects the reply until recv returns 0 or an error, so the end is marked by the peer closing.
  // A request sent through here has to carry "Connection: close"; on a kept-alive connection this
  // loop would block.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

class LaunchRouteTest : public ::testing::Test {
 protected:
  LaunchWorld world;
  // Built from the world's app, so it must stay declared after `world`: members are initialised in
  // declaration order and destroyed in reverse.
  ApiFixture api{world.app->shared()};

  net::HttpResponse launch(const std::string& id, net::Headers headers = {}, std::string body = {}) {
    return api.authed("POST", "/v1/profiles/" + id + "/launch", std::move(headers), std::move(body));
  }
};

TEST_F(LaunchRouteTest, FailureTextsBecomeApiErrors) {
  // With no account yet, even an unknown profile id gets the account error, which shows that the
  // account is checked before the profile is looked up.
  auto res = launch("nope");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(nlohmann::json::parse(res.body),
            (nlohmann::json{{"error", {{"code", "bad_request"}, {"message", launch::kNoAccountMessage}}}}));

  world.add_offline_account();
  // The same request again: with an account in place it gets one step further and fails on the
  // profile.
  res = launch("nope");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(nlohmann::json::parse(res.body)["error"]["message"], "Instance not found");

  auto id = world.create_profile();
  res = launch(id, {{"Content-Type", "application/json"}}, R"({"world_name":"Gone"})");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(nlohmann::json::parse(res.body)["error"]["message"],
            "World 'Gone' not found in this profile's saves folder.");

  world.events().clear();
  // The charset parameter does not stop the type from counting as JSON: the error comes from the
  // `server_address` field, so the body was read. An empty address is refused, not taken as
  // absent.
  res = launch(id, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"server_address":""})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(nlohmann::json::parse(res.body)["error"]["message"], "Server address is required.");
  EXPECT_TRUE(world.events().events().empty());
}

TEST_F(LaunchRouteTest, BodyThatDoesNotFitIsRefusedBeforeTheLaunch) {
  world.add_offline_account();
  auto id = world.create_profile();
  world.analytics_names();
  world.events().clear();
  // 415 goes by the label alone, since that body is well-formed JSON. 400 covers an empty body, a
  // cut-off one and an array; 422 covers JSON that parses but has the wrong type, such as a number
  // for `world_name` or a bare `true`.
  struct Case {
    const char* content_type;
    const char* body;
    long status;
  } cases[] = {
      {"text/plain", R"({"world_name":"x"})", 415},
      {"application/json", "", 400},
      {"application/json", "{", 400},
      {"application/json", R"(["a","b","c"])", 400},
      {"application/json", R"({"world_name":1})", 422},
      {"application/json", "true", 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " " + c.body);
    auto res = launch(id, {{"Content-Type", c.content_type}}, c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
  }
  EXPECT_TRUE(world.analytics_names().empty());
  EXPECT_TRUE(world.events().events().empty());
}

TEST_F(LaunchRouteTest, BodyWithoutContentTypeIsIgnored) {
  world.add_offline_account();
  auto id = world.create_profile();
  world.analytics_names();
  // The body names a world that does not exist and an invalid server; unread, it cannot fail.
  // The launch goes on to the Java step, which fails here on a custom path that is missing.
  world.set_overrides(id, {{"java_path", "/nowhere/java"}});
  const std::string body = R"({"world_name":"Gone","server_address":""})";
  auto reply = raw_exchange(api.server->port(), "POST /v1/profiles/" + id + "/launch HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                    std::to_string(api.server->port()) + "\r\nAuthorization: Bearer " +
                                                    api.token + "\r\nContent-Length: " + std::to_string(body.size()) +
                                                    "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_NE(reply.find("Custom Java not found at /nowhere/java."), std::string::npos) << reply;
  // The click is recorded although the launch fails later, at the Java step.
  EXPECT_EQ(world.analytics_names(), std::vector<std::string>{"play_clicked"});
}

TEST_F(LaunchRouteTest, WrongTokenLaunchesNothing) {
  world.add_offline_account();
  auto id = world.create_profile();
  world.analytics_names();
  // The refused token stops the request ahead of the `play_clicked` record, which a launch leaves
  // even when it fails at a later step, so an empty list means the launch was not entered.
  auto res = api.send("POST", "/v1/profiles/" + id + "/launch", {{"Authorization", "Bearer wrong"}});
  EXPECT_EQ(res.status, 401);
  EXPECT_TRUE(world.analytics_names().empty());
}

}  // namespace
}  // namespace torv::testing
