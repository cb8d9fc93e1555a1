/*
 * Drives the account commands through a whole test app whose Microsoft, Xbox and Minecraft service
 * addresses all lead to one local fake. Offline accounts are checked by the exact answer text of
 * each command, and the device-code login by its answer, its event, the raw database bytes and the
 * decrypted row. The refresh test skips the commands: it calls the auth functions on the app's own
 * database, secrets and HTTP client, with a fixed clock so that expiry is exact.
 */
#include "core/auth/accounts.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/state/db.hpp"
#include "tests/fakes/microsoft/fake_microsoft.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using namespace std::chrono_literals;

namespace {
// The id depends on the name alone, so it can be a constant here and must not change between runs.
const std::string kSteve = "5627dd98-e6be-3c21-b8a8-e92344183641";

struct Accounts : ::testing::Test {
  fakes::FakeMicrosoft ms;
  std::unique_ptr<torv::testing::TestApp> app;
  void SetUp() override {
    ms.start();
    // The fake is started before this point because its base URL is read while the app is being
    // configured.
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) {
      c.hosts.ms_login_url = c.hosts.xbox_user_auth_url = c.hosts.xsts_auth_url = c.hosts.mc_services_url =
          ms.base_url();
      c.hosts.ms_client_id = "torv-test-client";
    });
    app->state().timings.device_code_poll = 5ms;
  }
};
}  // namespace

TEST_F(Accounts, OfflineAddListActivateRemove) {
  struct Case {
    const char* name;
    const char* answer;
  };
  const Case cases[] = {
      {"   ", "err:Username is required"},
      {"ab", "err:Username must be 3-16 characters"},
      {"abcdefghijklmnopq", "err:Username must be 3-16 characters"},
      {"bad name", "err:Username can only contain letters, numbers, and underscores"},
      {"Stéve", "err:Username can only contain letters, numbers, and underscores"},
  };
  // Three spaces would satisfy the minimum length of 3, so the "required" answer shows that
  // trimming comes first. The accented name is 6 bytes long in UTF-8, within 3-16, and fails on
  // its characters instead.
  for (const auto& c : cases)
    EXPECT_EQ(app->call("add_offline_minecraft_account", std::string(R"({"username":")") + c.name + "\"}"), c.answer);

  EXPECT_EQ(app->call("add_offline_minecraft_account", R"({"username":"  Steve "})"),
            "ok:{\"uuid\":\"" + kSteve +
                "\",\"username\":\"Steve\",\"skin_url\":null,\"is_active\":true,\"is_offline\":true}");
  EXPECT_EQ(app->call("add_offline_minecraft_account", R"({"username":"Alex_2"})").substr(0, 3), "ok:");
  // Re-adding a name updates its one row and makes it the active one.
  app->call("add_offline_minecraft_account", R"({"username":"Steve"})");
  auto list = app->call("get_minecraft_accounts");
  // The first and last occurrence coincide only if the id appears exactly once.
  EXPECT_EQ(list.rfind(kSteve), list.find(kSteve));    // one row
  EXPECT_LT(list.find("Steve"), list.find("Alex_2"));  // active first

  std::string alex = auth::offline_player_uuid("Alex_2");
  EXPECT_EQ(app->call("set_active_minecraft_account", "{\"uuid\":\"" + alex + "\"}"), "ok:null");
  list = app->call("get_minecraft_accounts");
  EXPECT_LT(list.find("Alex_2"), list.find("Steve"));
  EXPECT_EQ(app->call("remove_minecraft_account", "{\"uuid\":\"" + alex + "\"}"), "ok:null");
  EXPECT_EQ(app->call("get_minecraft_accounts").find("Alex_2"), std::string::npos);
}

TEST_F(Accounts, DeviceCodeLoginStoresTheActiveAccountWithSealedTokens) {
  ms.pending_polls = 0;
  // The command polls every 5 s in the product; the fake answers at the first poll.
  auto r = app->call("login_minecraft");
  ASSERT_EQ(r.substr(0, 3), "ok:") << r;
  EXPECT_NE(r.find("\"username\":\"Alex\""), std::string::npos);
  EXPECT_NE(r.find("\"is_offline\":false"), std::string::npos);
  EXPECT_EQ(r.find("mc-access"), std::string::npos);  // no token in answers
  auto events = app->events().named("mc-device-code");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find("\"user_code\":\"ABCD-EFGH\""), std::string::npos);

  // Neither the database nor its write-ahead log holds a token in the clear.
  for (const char* f : {"data.db", "data.db-wal"}) {
    // A fresh write can still sit in the write-ahead log and not yet in the main file, so both are
    // searched.
    std::string bytes = torv::testing::read_file(app->data_dir() / f);
    EXPECT_EQ(bytes.find("mc-access"), std::string::npos) << f;
    EXPECT_EQ(bytes.find("ms-refresh"), std::string::npos) << f;
  }
  auto stored = app->state().db->with(
      [&](state::Connection& c) { return auth::get_active_minecraft_account(c, *app->state().secrets); });
  // The outer check is for a failed read, the inner one for having no active account.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->access_token, ms.last_mc_token());
  EXPECT_EQ((*stored)->refresh_token, "ms-refresh-1");
}

TEST_F(Accounts, RefreshHappensWithin300SecondsAndOnlyOnceForConcurrentCallers) {
  auto& s = app->state();
  auth::MinecraftAccount acc;
  acc.id = "01234567-89ab-cdef-0123-456789abcdef";
  acc.username = "Alex";
  acc.access_token = "old-token";
  acc.refresh_token = "ms-refresh-1";
  acc.is_active = true;
  runtime::FixedClock clock = runtime::FixedClock::at_unix(1'000'000);
  auto cfg = auth::MicrosoftAuthConfig::from_hosts(s.hosts);

  // With 301 seconds left the stored token is returned as it is and the token endpoint sees no
  // request.
  acc.token_expires_at = 1'000'000 + 301;
  ASSERT_TRUE(
      s.db->with([&](state::Connection& c) { return auth::insert_minecraft_account(c, *s.secrets, acc, clock); }));
  auto same = auth::active_account_refreshed(*s.db, *s.secrets, s.http, cfg, clock);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->access_token, "old-token");
  EXPECT_EQ(ms.server().count("/consumers/oauth2/v2.0/token"), 0u);

  // At 299 seconds left a refresh is due. Inserting under the same id again replaces the expiry
  // stored above.
  acc.token_expires_at = 1'000'000 + 299;
  ASSERT_TRUE(
      s.db->with([&](state::Connection& c) { return auth::insert_minecraft_account(c, *s.secrets, acc, clock); }));
  std::vector<std::future<Result<std::optional<auth::MinecraftAccount>>>> calls;
  // The async policy gives each caller its own thread, so the calls can really overlap.
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async,
                               [&] { return auth::active_account_refreshed(*s.db, *s.secrets, s.http, cfg, clock); }));
  // A set collapses equal tokens, so a size of 1 means that the four callers got the same one.
  std::set<std::string> tokens;
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().display();
    tokens.insert((*r)->access_token);
  }
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(*tokens.begin(), ms.last_mc_token());
  EXPECT_EQ(ms.server().count("/consumers/oauth2/v2.0/token"), 1u);  // one refresh for four callers
  EXPECT_TRUE(auth::is_minecraft_token_usable(auth::make_offline_account("Steve"), clock));
}
