/*
 * Checks how a stored access token is handed out, renewed and written back, with a scripted
 * platform on the other side of an HTTP client. A typical test stores an account, sets what the
 * platform will answer, asks for a token through a source, then compares the token, the row and
 * the requests received. The outcomes covered are a token still good, a successful renewal, a
 * refusal, an account with nothing to renew with, a database that fails on read or write, and
 * several callers at once.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/net/http_client.hpp"
#include "tests/auth/quillory_support.hpp"
#include "tests/fakes/platform/fake_platform.hpp"

using namespace torv;
using namespace torv::quillory_testing;
using namespace std::chrono_literals;
using auth::QuilloryAccount;
using fakes::FakePlatform;
using fakes::ScriptedReply;

namespace {

struct Refresh : ::testing::Test, StoreFixture {
  FakePlatform platform;
  net::HttpClient http{net::HttpClientOptions{"Torv-test", ""}};
  runtime::FixedClock fixed = runtime::FixedClock::at_unix(unix_now());
  // A pointer, so a test can switch to `fixed` before it calls source(), which reads it at that
  // moment.
  const runtime::Clock* clock = &runtime::system_clock();

  void SetUp() override { platform.start(); }

  auth::QuilloryTokenSource source() {
    return auth::QuilloryTokenSource{*db, *secrets, http, platform.base_url(), "client-xyz", *clock, 5s};
  }
  // A stored account whose token ran out, with refresh token "rt-1" that the platform accepts.
  QuilloryAccount store_stale(std::optional<std::string> display_name = "Ann") {
    // Expired 10 seconds ago, so on the system clock the next request for a token has to refresh.
    auto a = make_account("user-1", unix_now() - 10, "rt-1", std::move(display_name), "old-access");
    a.email = "ann@example.test";
    platform.accept_refresh_token("rt-1");
    // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(save(a));
    return a;
  }
};

ScriptedReply json_reply(int status, std::string body) {
  return ScriptedReply{status, std::move(body), "application/json", {}};
}

}  // namespace

TEST_F(Refresh, NewRecordTakesTheTokenClaimsAndKeepsWhatTheAnswerLacks) {
  // The answer carries no refresh token and the token no e-mail or display name: all kept.
  store_stale("Ann");
  platform.set_identity({.sub = "user-1", .lifetime = 7200, .rotate_refresh_token = false});
  auto token = auth::get_valid_quillory_token(source());
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, platform.last_access_token());
  auto stored = must_load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, *token);
  EXPECT_EQ(stored->email, "ann@example.test");
  EXPECT_EQ(stored->display_name, "Ann");
  EXPECT_EQ(stored->refresh_token, "rt-1");
  // Compared with the claim inside the token, not with now + 7200, which could be off by a second
  // by the time of the check.
  EXPECT_EQ(stored->token_expires_at, auth::decode_jwt_claims(*token)->exp);

  // The request: three form fields in order, no Authorization header.
  auto reqs = platform.server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/auth/torv/token");
  EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=rt-1&client_id=client-xyz");
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[0].headers["content-type"], "application/x-www-form-urlencoded");
}

TEST_F(Refresh, NewClaimsAndNewRefreshTokenReplaceTheStoredOnes) {
  store_stale(std::nullopt);
  platform.set_identity({.sub = "user-2", .email = "bea@example.test", .display_name = "Bea"});
  auto token = auth::get_valid_quillory_token(source());
  ASSERT_TRUE(token);
  // The id changed from user-1 to user-2 and there is still one row: the new account takes the
  // place of the old instead of being added.
  EXPECT_EQ(count_rows(), 1);
  auto stored = must_load();
  EXPECT_EQ(stored->id, "user-2");
  EXPECT_EQ(stored->email, "bea@example.test");
  EXPECT_EQ(stored->display_name, "Bea");
  EXPECT_EQ(stored->refresh_token, platform.last_refresh_token());
  EXPECT_NE(stored->refresh_token, "rt-1");
}

TEST_F(Refresh, AnswersOfTheTokenEndpoint) {
  // A day ahead, while the first reply says expires_in 5: a result built from that field would be
  // off by almost 86400 seconds.
  const std::int64_t exp = unix_now() + 86400;
  const std::string jwt = FakePlatform::make_access_token("user-1", exp);
  struct Case {
    ScriptedReply reply;
    std::string expected;  // the error text, or "" for success
  };
  // Columns count characters of the body. Without token_type, the 17 characters before the token
  // and the 17 after it, up to the closing brace, give 34 plus the token's length; for the
  // fraction, column 60 is the last character of 1.5. The body with "abc" parses as JSON and fails
  // later, when the token itself is decoded.
  const Case cases[] = {
      // expires_in disagrees with the token: the token's exp wins.
      {json_reply(200, R"({"access_token":")" + jwt + R"(","token_type":"Bearer","expires_in":5})"), ""},
      {json_reply(401, R"({"error":"invalid_grant"})"),
       R"(Auth error: Token refresh failed (401 Unauthorized): {"error":"invalid_grant"})"},
      {json_reply(599, "busy"), "Auth error: Token refresh failed (599 <unknown status code>): busy"},
      {json_reply(200, R"({"access_token":")" + jwt + R"(","expires_in":5})"),
       "Auth error: Failed to parse refresh response: missing field `token_type` at line 1 column " +
           std::to_string(34 + jwt.size())},
      {json_reply(200, R"({"access_token":"abc","token_type":"Bearer","expires_in":1.5})"),
       "Auth error: Failed to parse refresh response: invalid type: floating point `1.5`, expected i64 at line 1 "
       "column 60"},
      {json_reply(200, R"({"access_token":"abc","token_type":"Bearer","expires_in":5})"),
       "Auth error: Invalid JWT format"},
  };
  auto stored = make_account("user-1", unix_now() - 10, "rt-1", "Ann");
  for (const auto& c : cases) {
    platform.script_token_reply(c.reply);
    auto r = auth::refresh_quillory_token(http, platform.base_url(), "client-xyz", stored);
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->token_expires_at, exp);
      EXPECT_EQ(r->access_token, jwt);
    } else {
      ASSERT_FALSE(r) << c.reply.body;
      EXPECT_EQ(r.error().display(), c.expected);
    }
  }
  // Nothing is sent without a refresh token.
  platform.server().clear_log();
  stored.refresh_token.reset();
  auto r = auth::refresh_quillory_token(http, platform.base_url(), "client-xyz", stored);
  EXPECT_EQ(r.error().display(), "Auth error: No refresh token stored — re-login required");
  // The log was emptied after the table cases, so zero here speaks for the call without a refresh
  // token alone.
  EXPECT_EQ(platform.token_requests(), 0u);
  // An unreachable platform.
  r = auth::refresh_quillory_token(http, "http://127.0.0.1:1", "client-xyz", make_account("u", 0, "rt"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Auth error: Refresh request failed: ")) << r.error().display();
}

TEST_F(Refresh, RejectedRefreshLeavesTheRowAndIsTriedAgain) {
  auto old = store_stale();
  platform.script_token_reply(json_reply(401, "revoked"));
  CapturedLog log;
  EXPECT_EQ(auth::get_valid_quillory_token(source()), std::nullopt);
  EXPECT_EQ(lines_with(log, "Quillory refresh failed"),
            std::vector<std::string>{
                "Quillory refresh failed: Auth error: Token refresh failed (401 Unauthorized): revoked"});
  EXPECT_EQ(must_load(), old);
  EXPECT_EQ(auth::get_valid_quillory_token(source()), std::nullopt);
  // One request for each of the two calls: a refusal is not remembered, and the unchanged row
  // makes the next call try again.
  EXPECT_EQ(platform.token_requests(), 2u);
  // No log line carries a token.
  for (const auto& m : log.messages()) {
    EXPECT_EQ(m.find("rt-1"), std::string::npos) << m;
    EXPECT_EQ(m.find("old-access"), std::string::npos) << m;
  }
}

TEST_F(Refresh, RefreshesOnlyWith300SecondsOrLessLeft) {
  // A frozen clock holds the remaining time exact; on the system clock 301 seconds could become
  // 300 before the check.
  clock = &fixed;
  const std::int64_t now = fixed.unix_seconds();
  platform.accept_refresh_token("rt-1");
  ASSERT_TRUE(save(make_account("user-1", now + 301, "rt-1", std::nullopt, "still-good")));
  EXPECT_EQ(auth::get_valid_quillory_token(source()), "still-good");
  EXPECT_EQ(platform.token_requests(), 0u);

  // One second less: 300 left already counts as stale, so the limit itself is on the refresh side.
  ASSERT_TRUE(save(make_account("user-1", now + 300, "rt-1", std::nullopt, "about-to-expire")));
  auto token = auth::get_valid_quillory_token(source());
  EXPECT_EQ(platform.token_requests(), 1u);
  EXPECT_EQ(token, platform.last_access_token());
}

TEST_F(Refresh, NothingStoredOrNothingToRefreshWith) {
  CapturedLog log;
  EXPECT_EQ(auth::get_valid_quillory_token(source()), std::nullopt);
  auto stale = make_account("user-1", unix_now() - 10);  // developer sign-in: no refresh token
  ASSERT_TRUE(save(stale));
  EXPECT_EQ(auth::get_valid_quillory_token(source()), std::nullopt);
  EXPECT_EQ(platform.token_requests(), 0u);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(must_load(), stale);
}

TEST_F(Refresh, FailedLoadIsLoggedAndYieldsNothing) {
  // X'41' is a blob literal; SQLite's type affinity does not turn it into text, so reading the id
  // as a string fails.
  exec("INSERT INTO quillory_account (id, email, access_token, token_expires_at) VALUES (X'41', 'e', 't', 1)");
  CapturedLog log;
  EXPECT_EQ(auth::get_valid_quillory_token(source()), std::nullopt);
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "load_account failed: Database error: Invalid column type Blob at index: 0, name: id"});
}

TEST_F(Refresh, TokenThatCannotBeStoredIsStillHandedOut) {
  auto old = store_stale();
  // RAISE(ABORT) undoes the statement with this text, so the platform has already issued a new
  // token when writing it back fails.
  exec("CREATE TRIGGER no_update BEFORE UPDATE ON quillory_account BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  CapturedLog log;
  auto token = auth::get_valid_quillory_token(source());
  EXPECT_EQ(token, platform.last_access_token());
  auto warnings = lines_with(log, "Failed to persist refreshed Quillory token: Database error: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("disk full"), std::string::npos);
  EXPECT_EQ(must_load(), old);
}

// Two callers that find the token stale at once must not both spend the stored refresh token:
// the platform refuses a spent one, which would sign the second caller out.
TEST_F(Refresh, ConcurrentRefreshesSendOneRequest) {
  store_stale();
  // The slow answer keeps the first refresh open while the other callers arrive and find the same
  // stale row.
  platform.set_token_delay(150ms);
  std::vector<std::future<std::optional<std::string>>> callers;
  for (int i = 0; i < 4; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return auth::get_valid_quillory_token(source()); }));
  auto view = std::async(std::launch::async, [&] { return auth::get_quillory_account(source()); });
  std::vector<std::optional<std::string>> tokens;
  for (auto& f : callers) tokens.push_back(f.get());
  auto info = view.get();
  for (const auto& t : tokens) EXPECT_EQ(t, platform.last_access_token());
  ASSERT_TRUE(info && *info);
  EXPECT_TRUE((*info)->logged_in);
  EXPECT_EQ(platform.token_requests(), 1u);
  EXPECT_EQ(must_load()->access_token, platform.last_access_token());
}
