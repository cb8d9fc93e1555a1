// Uploads of the outbox against the fake platform, and the analytics task around them.

#include "core/analytics/upload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/analytics/outbox.hpp"
#include "core/auth/quillory.hpp"
#include "core/net/http_client.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/settings.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace analytics = torv::analytics;
namespace runtime = torv::runtime;
namespace state = torv::state;
using namespace std::chrono_literals;

namespace {

struct UploadFixture : ::testing::Test {
  torv::testing::TempDir dir;
  std::shared_ptr<state::Database> db = torv::testing::migrated_database();
  // Members are built in the order of their declaration and destroyed in reverse, so dir must
  // stand above the store that is opened in it.
  std::shared_ptr<torv::secrets::SecretStore> secrets = *torv::secrets::SecretStore::open(dir.path(), false);
  torv::fakes::FakePlatform platform;
  // After the fake: the client goes first and closes its kept-alive connections.
  torv::net::HttpClient http{torv::net::HttpClientOptions{"Torv/test", ""}};
  analytics::AnalyticsContext context{"install-1", "0.1.62", "linux", "x86_64", "session-1"};

  void SetUp() override { platform.start(); }

  // An empty base stands for the fake platform, which must have been started by then. The bearer
  // is a function that looks the token up when it is called. It captures the fixture, so a target
  // must not outlive the test.
  analytics::UploadTarget target(std::string base = {}) {
    auto bearer = [this](state::Connection& c) { return torv::auth::stored_fresh_quillory_token(c, *secrets); };
    return analytics::UploadTarget{*db, http, bearer, base.empty() ? platform.base_url() : base, context};
  }
  // The timestamps rise by one from first_ts, so a client_ts tells a row's place in the order of
  // storing.
  void store(int n, int first_ts = 0) {
    db->with([&](state::Connection& c) {
      for (int i = 0; i < n; ++i) ASSERT_TRUE(analytics::enqueue(c, {"ev" + std::to_string(i), "{}", first_ts + i}));
    });
  }
  std::int64_t rows() {
    return *db->with(
        [](state::Connection& c) { return c.query_one<std::int64_t>("SELECT COUNT(*) FROM analytics_event"); });
  }
  void set_enabled(const std::string& v) {
    ASSERT_TRUE(db->with([&](state::Connection& c) { return state::write_setting(c, "analytics_enabled", v); }));
  }
  // The expiry is counted from the present time, so the caller chooses how much life the token has
  // left.
  void sign_in(std::int64_t seconds_left) {
    torv::auth::QuilloryAccount a;
    a.id = "user-1";
    a.email = "a@example.com";
    a.access_token = "platform-token";
    a.token_expires_at = torv::runtime::system_clock().unix_seconds() + seconds_left;
    ASSERT_TRUE(db->with([&](state::Connection& c) { return torv::auth::save_quillory_account(c, *secrets, a); }));
  }
};

TEST_F(UploadFixture, BacklogGoesInBatchesOfFiftyOldestFirst) {
  store(120);
  // One call works through the whole backlog: 120 rows leave as 50, 50 and 20.
  analytics::flush_analytics(target());
  auto posts = platform.analytics_posts();
  ASSERT_EQ(posts.size(), 3u);
  std::vector<std::size_t> sizes;
  // Runs on across the posts, so the second batch has to begin at 50 and the third at 100. A lost,
  // repeated or reordered row breaks the count.
  std::int64_t expected_ts = 0;
  for (const auto& p : posts) {
    auto body = nlohmann::json::parse(p.body);
    sizes.push_back(body["events"].size());
    for (const auto& e : body["events"]) EXPECT_EQ(e["client_ts"], expected_ts++);
    EXPECT_EQ(p.path, "/api/torv/analytics");
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(rows(), 0);
}

TEST_F(UploadFixture, BodyIsTheCompactBatchWithContextFirst) {
  db->with([](state::Connection& c) {
    ASSERT_TRUE(analytics::enqueue(c, {"game_launched", R"({"loader":"fabric","mode":"client"})", 7}));
    // Stored past enqueue with an array as props, which must reach the platform as an empty
    // object.
    ASSERT_TRUE(c.execute("INSERT INTO analytics_event (name, props_json, client_ts) VALUES ('x', '[1]', 8)"));
  });
  analytics::flush_analytics(target());
  ASSERT_EQ(platform.analytics_posts().size(), 1u);
  // The whole body is compared as text. Its fields are not in alphabetical order, so building it
  // from a plain nlohmann::json, which sorts its keys, would not match.
  EXPECT_EQ(platform.analytics_posts()[0].body,
            R"({"context":{"install_id":"install-1","app_version":"0.1.62","os":"linux","arch":"x86_64",)"
            R"("session_id":"session-1"},"events":[{"name":"game_launched","client_ts":7,)"
            R"("props":{"loader":"fabric","mode":"client"}},{"name":"x","client_ts":8,"props":{}}]})");
  auto req = platform.server().requests().back();
  EXPECT_EQ(req.headers["content-type"], "application/json");
}

TEST_F(UploadFixture, FailedPostKeepsTheBatchAndSaysWhy) {
  torv::testing::LogCapture log("%l %v");
  spdlog::default_logger()->set_level(spdlog::level::debug);
  store(60);
  // 60 rows make two batches. The first is refused, and the second must not be tried in the same
  // flush.
  platform.script_analytics_statuses({500});
  analytics::flush_analytics(target());
  EXPECT_EQ(platform.analytics_posts().size(), 1u);  // no further request in this flush
  // Rows are deleted only once their post has succeeded, so the refused ones wait for a later
  // flush.
  EXPECT_EQ(rows(), 60);
  EXPECT_TRUE(log.has("debug analytics flush deferred: HTTP error: analytics post failed (500 Internal Server Error)"));

  // A server that is not there at all.
  analytics::flush_analytics(target("http://127.0.0.1:1"));
  // Here no HTTP status exists, and the message goes on with the reason of the failed connection.
  // That text can vary, so only its beginning is checked.
  EXPECT_NE(log.text().find("debug analytics flush deferred: HTTP error: analytics post: "), std::string::npos);
  EXPECT_EQ(rows(), 60);
}

TEST_F(UploadFixture, SwitchedOffOnlyByZero) {
  struct Case {
    std::string value;
    bool on;
  };
  // Only the exact text "0" switches uploads off. It is not trimmed and no other word is
  // understood, so " 0", "false" and an empty value all leave them on.
  const Case cases[] = {{"0", false}, {"1", true}, {"false", true}, {" 0", true}, {"", true}};
  for (const auto& c : cases) {
    platform.server().clear_log();
    // Taken after the log is cleared and before the flush, so the difference below counts this
    // round's posts only.
    auto before = platform.analytics_posts().size();
    set_enabled(c.value);
    store(2);
    analytics::flush_analytics(target());
    EXPECT_EQ(platform.analytics_posts().size() - before, c.on ? 1u : 0u) << "'" << c.value << "'";
    EXPECT_EQ(rows(), 0) << "'" << c.value << "'";  // sent and deleted, or purged without a request
  }
}

TEST_F(UploadFixture, BearerOnlyWhileTheTokenIsFresh) {
  store(1);
  // 200 seconds are left, so the token has not expired, yet it is no longer counted as fresh. The
  // upload is not held back for that; it goes out without an Authorization header.
  sign_in(200);
  analytics::flush_analytics(target());
  store(1);
  sign_in(3600);
  analytics::flush_analytics(target());
  auto posts = platform.analytics_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].authorization, "");
  EXPECT_EQ(posts[1].authorization, "Bearer platform-token");
}

TEST_F(UploadFixture, BaseEndingInSlashDoublesIt) {
  store(1);
  // The base and the path are joined as they are, so a base address should be given without a
  // slash at its end.
  analytics::flush_analytics(target(platform.base_url() + "/"));
  ASSERT_EQ(platform.analytics_posts().size(), 1u);
  EXPECT_EQ(platform.analytics_posts()[0].path, "//api/torv/analytics");
}

// Polls every 5 ms and gives up after 1000 tries, at least 5 seconds, so a condition that is not
// met fails the test instead of hanging it.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(UploadFixture, TaskStoresEventsUploadsOnTicksAndFlushesAtTheEnd) {
  torv::testing::LogCapture log("%l %v");
  spdlog::default_logger()->set_level(spdlog::level::debug);
  auto ch = runtime::create_analytics_channel(16);
  runtime::track_event(*ch.sender, "app_opened", nullptr);
  // The thread holds t and ch by reference, so both must live until the join.
  auto t = target();
  std::thread task([&] { analytics::run_analytics_loop(t, *ch.receiver, {20ms, [] { return false; }}); });
  // Events first whenever both are ready: app_opened is stored before the first tick uploads it.
  ASSERT_TRUE(wait_until([&] { return platform.analytics_posts().size() == 1; }));
  EXPECT_NE(platform.analytics_posts()[0].body.find(R"("name":"app_opened","client_ts")"), std::string::npos);

  set_enabled("0");
  runtime::track_event(*ch.sender, "play_clicked", {{"kind", "profile"}});
  // The switch is read when the event is handled, not when it is tracked. Without this wait the
  // task might reach play_clicked only after the setting is back at "1", and would store it.
  ASSERT_TRUE(wait_until([&] { return log.has("debug analytics disabled: dropping play_clicked"); }));
  set_enabled("1");
  runtime::track_event(*ch.sender, "game_crashed", {{"mode", "client"}});
  ch.sender.reset();  // every sender gone: a last flush, then the task ends
  // Returns only once the loop has seen the end of the channel and done its last flush, so the
  // empty outbox can be checked without waiting.
  task.join();
  EXPECT_EQ(rows(), 0);
  auto posts = platform.analytics_posts();
  // Whether a tick or the last flush took it, game_crashed was stored last and so ends the last
  // post.
  EXPECT_EQ(nlohmann::json::parse(posts.back().body)["events"].back()["name"], "game_crashed");
  for (const auto& p : posts) EXPECT_EQ(p.body.find("play_clicked"), std::string::npos);
}

TEST_F(UploadFixture, StoringTheRowPastFiveThousandEvictsTheOldest) {
  platform.script_analytics_statuses({503});  // nothing leaves the outbox
  // Timestamps 100 to 5099, which fills the outbox exactly to its limit.
  store(5000, 100);
  auto ch = runtime::create_analytics_channel(16);
  runtime::track_event(*ch.sender, "late", nullptr);
  // The event is queued and the sender gone before the loop starts. The loop can therefore run on
  // this thread: it stores the event, meets the end and returns.
  ch.sender.reset();
  auto t = target();
  analytics::run_analytics_loop(t, *ch.receiver, {1h, [] { return true; }});
  EXPECT_EQ(rows(), 5000);
  auto oldest = db->with([](state::Connection& c) {
    return c.query_one<std::int64_t>("SELECT client_ts FROM analytics_event ORDER BY id LIMIT 1");
  });
  // Row 5001 pushed out one row, the one with timestamp 100.
  EXPECT_EQ(*oldest, 101);
}

}  // namespace
