// The stored game-log lines of a party member: the request to the realtime service's HTTP side,
// how its answers read, and the command that hands the lines to the window.

#include "core/parties/member_logs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/auth/quillory.hpp"
#include "core/json/write.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/test_app.hpp"

namespace torv::parties {
namespace {

// Exercises pull_party_member_logs and the fetch_party_member_logs command against a loopback fake
// platform. The first two tests call the function directly; the API base in their context is not
// the fake's, so a logged request shows that the realtime address was used. Their cases share one
// started fake, so each pass clears the log or scripts the answer again. The last test goes
// through a whole test app, where the token comes from a saved account.
platform_client::PlatformContext realtime_at(const std::string& ws_url) {
  return platform_client::PlatformContext{net::HttpClient({"Torv-test", ""}), "http://unused.example", ws_url};
}

// Cutting four characters keeps everything from the colon on, port included, so the base URL has
// to begin with http.
std::string ws_of(const fakes::FakePlatform& fake) {
  return "ws" + fake.base_url().substr(4);  // http://... -> ws://...
}

TEST(MemberLogs, RequestCarriesEncodedIdsTheLimitAndTheToken) {
  struct Case {
    std::string party;
    std::string member;
    std::optional<std::uint32_t> limit;
    std::string raw_path;
    std::string query;
  };
  // No limit goes out as 500, while 0 is sent as 0 and not taken for absent; 4294967295 is the
  // largest 32-bit value. A lone .. has its dots encoded because a raw one could be resolved as a
  // parent step, but the dot inside -._~ stays.
  const std::vector<Case> cases = {
      {"p1", "dev_bob", std::nullopt, "/parties/p1/members/dev_bob/logs", "limit=500"},
      {"p1", "a b/\xC3\xA9-._~", 0, "/parties/p1/members/a%20b%2F%C3%A9-._~/logs", "limit=0"},
      {"p/1?x", "m", 1000, "/parties/p%2F1%3Fx/members/m/logs", "limit=1000"},
      {"..", "m", 4294967295u, "/parties/%2E%2E/members/m/logs", "limit=4294967295"},
  };
  fakes::FakePlatform fake;
  fake.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_path);
    fake.server().clear_log();
    auto lines = pull_party_member_logs(realtime_at(ws_of(fake)), "tok", c.party, c.member, c.limit);
    ASSERT_TRUE(lines.has_value()) << lines.error().display();
    auto log = fake.server().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    // The undecoded path is compared: once decoded, %2F and a plain slash would look the same.
    EXPECT_EQ(log[0].raw_path, c.raw_path);
    EXPECT_EQ(log[0].query, c.query);
    EXPECT_EQ(log[0].headers["authorization"], "Bearer tok");
  }
}

TEST(MemberLogs, AnswersReadAsLinesOrFailWithTheRowsTexts) {
  struct Case {
    std::string label;
    fakes::ScriptedReply reply;
    std::string expected;  // the lines as JSON, or the error text it starts with
  };
  auto json = [](std::string body, int status = 200) {
    return fakes::ScriptedReply{status, std::move(body), "application/json", {}};
  };
  // The outer braces are left off so that a case can append further keys. Results are compared as
  // text, so the key order has to match what json::write puts out.
  const std::string line = R"("id":-4,"user_id":"u","display_name":"","body":"b","recv_at":9)";
  // lines is required and total may be missing, but a total of the wrong type still fails.
  // 9223372036854775808 is one more than the largest signed 64-bit value. 204 is a success status,
  // yet its empty body is not JSON and fails in parsing.
  const std::vector<Case> cases = {
      {"empty", json(R"({"lines":[],"total":0})"), "[]"},
      {"without total, instance id absent, null or set, extra key dropped",
       json(R"( {"lines":[{)" + line + R"(},{)" + line + R"(,"instance_id":null,"x":1},{)" + line +
            R"(,"instance_id":"i"}]} )"),
       "[{" + line + R"(,"instance_id":null},{)" + line + R"(,"instance_id":null},{)" + line +
           R"(,"instance_id":"i"}])"},
      {"total without lines", json(R"({"total":3})"), "HTTP error: pull_party_member_logs parse: "},
      {"total as text", json(R"({"lines":[],"total":"3"})"), "HTTP error: pull_party_member_logs parse: "},
      {"fraction in an id", json(R"({"lines":[{"id":1.5,"user_id":"u","display_name":"","body":"b","recv_at":9}]})"),
       "HTTP error: pull_party_member_logs parse: "},
      {"id beyond 64 bits",
       json(R"({"lines":[{"id":9223372036854775808,"user_id":"u","display_name":"","body":"b","recv_at":9}]})"),
       "HTTP error: pull_party_member_logs parse: "},
      {"trailing text", json(R"({"lines":[]} x)"), "HTTP error: pull_party_member_logs parse: "},
      {"204", json("", 204), "HTTP error: pull_party_member_logs parse: "},
      {"404", fakes::ScriptedReply{404, "no such party", "text/plain", {}},
       "HTTP error: pull_party_member_logs (404 Not Found): no such party"},
  };
  fakes::FakePlatform fake;
  fake.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.script("GET", "^/parties/.*", c.reply);
    auto lines = pull_party_member_logs(realtime_at(ws_of(fake)), "tok", "p", "m", std::nullopt);
    // A success text begins with a bracket, so this prefix is enough to tell the two kinds of case
    // apart.
    if (c.expected.starts_with("HTTP error")) {
      ASSERT_FALSE(lines.has_value());
      EXPECT_TRUE(lines.error().display().starts_with(c.expected)) << lines.error().display();
    } else {
      ASSERT_TRUE(lines.has_value()) << lines.error().display();
      EXPECT_EQ(json::write(*lines), c.expected);
    }
  }
}

TEST(MemberLogs, TheCommandNeedsASignInAndValidArguments) {
  fakes::FakePlatform fake;
  // Three lines are stored and the command asks for two: the answer holds the last two, ids 2 and
  // 3, oldest first.
  fake.seed_member_log("p1", "bob", {"one", "two", "three"});
  fake.start();
  torv::testing::TestApp app([&](app::AppConfig& c) { c.party_ws_url = ws_of(fake); });
  const std::string args = R"({"partyId":"p1","memberUserId":"bob","limit":2})";
  EXPECT_EQ(app.call("fetch_party_member_logs", args), "err:Not signed in to Quillory. Please sign in again.");

  // The expiry lies 3600 seconds ahead, so the token has not run out when the command needs it.
  auth::QuilloryAccount account{"me",        "me@example.test", std::nullopt,
                                "access-me", std::nullopt,      runtime::system_clock().unix_seconds() + 3600};
  ASSERT_TRUE(app.state().db->with(
      [&](state::Connection& c) { return auth::save_quillory_account(c, *app.state().secrets, account); }));
  EXPECT_EQ(app.call("fetch_party_member_logs", args),
            R"(ok:[{"id":2,"user_id":"bob","display_name":"bob","body":"two","recv_at":1765000000001,)"
            R"("instance_id":null},{"id":3,"user_id":"bob","display_name":"bob","body":"three",)"
            R"("recv_at":1765000000002,"instance_id":"inst-1"}])");
  EXPECT_EQ(fake.server().requests().back().headers["authorization"], "Bearer access-me");

  // Counted before the bad limits and compared after them, to show that they are turned down
  // before a request goes out.
  const std::size_t sent = fake.server().requests().size();
  // Below zero, not whole, and one past the largest 32-bit value.
  for (const char* limit : {"-1", "2.5", "4294967296"}) {
    SCOPED_TRACE(limit);
    const auto answer = app.call("fetch_party_member_logs",
                                 std::string(R"({"partyId":"p1","memberUserId":"bob","limit":)") + limit + "}");
    EXPECT_TRUE(answer.starts_with("err:invalid args `limit`")) << answer;
  }
  EXPECT_EQ(fake.server().requests().size(), sent);
}

}  // namespace
}  // namespace torv::parties
