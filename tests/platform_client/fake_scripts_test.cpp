// Scripted answers of the fake platform: any row can be made to answer a given status and body,
// or to stall, whether or not the fake serves the row itself, and the request log still shows
// what was sent.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/net/http_client.hpp"
#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::fakes {
namespace {

using namespace std::chrono_literals;

ScriptedReply answer(int status, std::string body) {
  return ScriptedReply{status, std::move(body), "application/json", {}};
}

TEST(FakePlatformScripts, ScriptsReplaceTheRowsAnswerUntilRemoved) {
  // The lambdas in the table capture both paths by reference, so these strings must outlive
  // `steps`.
  const std::string parties = "/api/torv/parties/P1";
  const std::string dev_login = FakePlatform::kDevLoginPath;
  struct Step {
    std::string label;
    // Run just before the step's request. The fake is shared by all steps, so a change stays in
    // force for the steps after it.
    std::function<void(FakePlatform&)> change;
    std::string method;
    std::string path;
    int status;
    std::string body_start;
  };
  // The order matters, since each row builds on the scripts left by the earlier ones. After 503
  // and then 429 are scripted for the login, one unscript brings back the row's own answer, so the
  // second script replaced the first instead of stacking on it. Later the pattern beats the older
  // exact script for P1: the newest match wins, not the most specific.
  const std::vector<Step> steps = {
      {"a served row answers itself", [](FakePlatform&) {}, "POST", dev_login, 200, R"({"access_token")"},
      {"a served row scripted", [&](FakePlatform& f) { f.script("POST", dev_login, answer(503, "busy")); }, "POST",
       dev_login, 503, "busy"},
      {"another method is not scripted", [](FakePlatform&) {}, "GET", dev_login, 404, ""},
      {"a later script replaces the earlier",
       [&](FakePlatform& f) { f.script("POST", dev_login, answer(429, "slow")); }, "POST", dev_login, 429, "slow"},
      {"removed: the row answers itself again", [&](FakePlatform& f) { f.unscript("POST", dev_login); }, "POST",
       dev_login, 200, R"({"access_token")"},
      {"a row the fake does not serve", [&](FakePlatform& f) { f.script("GET", parties, answer(200, R"({"p":1})")); },
       "GET", parties, 200, R"({"p":1})"},
      {"a pattern covers the encoded ids",
       [](FakePlatform& f) { f.script("GET", "^/api/torv/parties/.*", answer(403, "no")); }, "GET",
       "/api/torv/parties/a%2Fb", 403, "no"},
      {"the newest matching script wins", [](FakePlatform&) {}, "GET", parties, 403, "no"},
      {"all removed: an unserved row is not found",
       [&](FakePlatform& f) {
         f.unscript("GET", parties);
         f.unscript("GET", "^/api/torv/parties/.*");
       },
       "GET", parties, 404, ""},
  };
  FakePlatform fake;
  fake.start();
  net::HttpClient http({"Torv-test", ""});
  for (const auto& s : steps) {
    SCOPED_TRACE(s.label);
    s.change(fake);
    net::HttpRequest req;
    req.method = s.method;
    // The path is appended as it is, so "a%2Fb" goes out still encoded and can be compared with
    // raw_path below.
    req.url = fake.base_url() + s.path;
    req.body = s.method == "POST" ? R"({"username":"ann"})" : "";
    auto r = http.send(req);
    // Answers such as 404 and 503 also count as values here; only a failed exchange is an error.
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, s.status);
    // An empty body_start matches any body, so the 404 rows check the status alone.
    EXPECT_TRUE(r->body.starts_with(s.body_start)) << r->body;
    auto log = fake.server().requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method, s.method);
    EXPECT_EQ(log.back().raw_path, s.path);
    EXPECT_EQ(log.back().body, req.body);
  }
}

TEST(FakePlatformScripts, AStalledRowHoldsItsBodyBack) {
  FakePlatform fake;
  auto stalled = answer(200, R"({"parties":[],"total":0})");
  // The body is 24 bytes long, so a stall at 5 falls inside it and the answer cannot complete.
  stalled.stall_at = 5;
  stalled.stall_for = 60s;  // cut short when the fake stops
  fake.script("GET", "/api/torv/parties", stalled);
  fake.start();
  net::HttpClient http({"Torv-test", ""});
  net::HttpRequest req;
  req.url = fake.base_url() + "/api/torv/parties";
  // Far shorter than the stall, long enough for the head to arrive on a loaded machine.
  req.timeout = 10s;
  auto r = http.send(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, net::TransportError::Kind::Timeout) << r.error().message;
  // The status of the head that did arrive is kept in the error, which tells a stalled body from a
  // server that never answered.
  EXPECT_EQ(r.error().status, 200);
  // One logged request shows that the client did not retry after the timeout.
  EXPECT_EQ(fake.server().count("/api/torv/parties"), 1u);
}

}  // namespace
}  // namespace torv::fakes
