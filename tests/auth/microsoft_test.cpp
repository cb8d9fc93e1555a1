/*
 * Runs the Microsoft device code sign-in and the later refresh from end to end against one fake
 * server. That server plays all four services, since every URL in the configuration points to it.
 * Switches on the fake choose where the chain breaks, and the tests compare the resulting account
 * or the error text. A fixed clock makes the expiry predictable, and short polling keeps the waits
 * small.
 */
#include "core/auth/microsoft.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/microsoft/fake_microsoft.hpp"

using namespace torv;
using namespace std::chrono_literals;
using Outcome = fakes::FakeMicrosoft::DeviceOutcome;

namespace {
struct MsAuth : ::testing::Test {
  fakes::FakeMicrosoft fake;
  net::HttpClient http{{"t", ""}};
  auth::MicrosoftAuthConfig cfg;
  runtime::FixedClock clock = runtime::FixedClock::at_unix(1'700'000'000);
  void SetUp() override {
    fake.start();
    // The server must be running before its address is read.
    cfg.login_url = cfg.xbox_user_auth_url = cfg.xsts_auth_url = cfg.mc_services_url = fake.base_url();
    cfg.client_id = "client";
    cfg.poll_interval = 5ms;
    cfg.max_wait = 2s;
  }
};
}  // namespace

TEST_F(MsAuth, DeviceCodeSignInRunsTheWholeChain) {
  // Two polls answer "pending" and the third succeeds, which is why three token requests are
  // counted below.
  fake.pending_polls = 2;
  std::vector<auth::DeviceCodePrompt> prompts;
  auto acc = auth::login_with_device_code(
      http, cfg, [&](const auth::DeviceCodePrompt& p) { prompts.push_back(p); }, clock);
  ASSERT_TRUE(acc) << acc.error().display();
  // The user is prompted once, however many polls follow.
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].user_code, "ABCD-EFGH");
  EXPECT_EQ(prompts[0].verification_uri, "https://microsoft.example/link");
  EXPECT_EQ(acc->id, "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(acc->username, "Alex");
  // The account carries the Minecraft token for access but the Microsoft token for refreshing.
  EXPECT_EQ(acc->access_token, fake.last_mc_token());
  EXPECT_EQ(acc->refresh_token, "ms-refresh-1");
  // The expiry is the fixed clock's time plus a lifetime of 86400 seconds, one day.
  EXPECT_EQ(acc->token_expires_at, 1'700'000'000 + 86400);
  EXPECT_EQ(acc->skin_url, "http://textures.example/skin.png");
  EXPECT_EQ(fake.server().count("/consumers/oauth2/v2.0/token"), 3u);
  auto token_req = fake.server().requests();
  // One matching request is enough. The body is form encoded, so the colons of the grant type
  // appear as %3A.
  bool form_ok = false;
  for (const auto& r : token_req)
    if (r.path == "/consumers/oauth2/v2.0/token" &&
        r.body.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code") != std::string::npos)
      form_ok = true;
  EXPECT_TRUE(form_ok) << token_req.back().body;
}

TEST_F(MsAuth, DeviceCodeFailureTexts) {
  struct Case {
    Outcome outcome;
    std::string text;
    std::chrono::milliseconds max_wait;
  };
  // Only the never-confirmed case may run into the limit; the others get time to spare.
  const Case cases[] = {
      {Outcome::Decline, "Minecraft auth error: Login was declined", 10s},
      {Outcome::Expire, "Minecraft auth error: Device code expired. Try again.", 10s},
      {Outcome::Never, "Minecraft auth error: Login timed out (5 minutes)", 60ms},
  };
  for (const auto& c : cases) {
    fake.device_outcome = c.outcome;
    cfg.max_wait = c.max_wait;
    auto r = auth::login_with_device_code(
        http, cfg, [](const auth::DeviceCodePrompt&) {}, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }
}

TEST_F(MsAuth, XstsErrorIsExplained) {
  // The steps before XSTS still succeed, so the error must come from that stage.
  fake.xsts_outcome = fakes::FakeMicrosoft::XstsOutcome::NoXboxAccount;
  auto r = auth::login_with_device_code(
      http, cfg, [](const auth::DeviceCodePrompt&) {}, clock);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("XSTS authorization failed: This Microsoft account has no Xbox profile"),
            std::string::npos)
      << r.error().display();
}

TEST_F(MsAuth, RefreshRenewsTokensAndReportsFailures) {
  auth::MinecraftAccount stored;
  stored.id = "01234567-89ab-cdef-0123-456789abcdef";
  stored.username = "Alex";
  stored.access_token = "old";
  stored.refresh_token = "ms-refresh-1";
  stored.is_active = true;
  auto fresh = auth::refresh_minecraft_account(http, cfg, stored, clock);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_NE(fresh->access_token, "old");
  EXPECT_EQ(fresh->access_token, fake.last_mc_token());
  // The refresh hands out a new refresh token, and the returned account holds it in place of the
  // old one.
  EXPECT_EQ(fresh->refresh_token, "ms-refresh-r1");
  // The active flag does not come from the servers; it is carried over from the account passed in.
  EXPECT_TRUE(fresh->is_active);

  fake.refresh_fails = true;
  auto failed = auth::refresh_minecraft_account(http, cfg, stored, clock);
  ASSERT_FALSE(failed);
  // Searching backwards from position 0 finds the text only at the very start, so this is a test
  // of the beginning.
  EXPECT_EQ(
      failed.error().display().rfind("Minecraft auth error: MS token refresh failed: {\"error\":\"invalid_grant\"", 0),
      0u)
      << failed.error().display();
  // Switched off again so that the unreadable reply is what the next call meets, not the refusal.
  fake.refresh_fails = false;
  fake.refresh_garbage = true;
  auto garbage = auth::refresh_minecraft_account(http, cfg, stored, clock);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().display(),
            "Minecraft auth error: Parse MS refresh response: expected value at line 1 column 1");
}
