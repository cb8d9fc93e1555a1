// The update command and routes against the fake release feed over HTTPS: what the check
// answers, and an install that replaces a stand-in executable, reports progress and restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/state/settings.hpp"
#include "core/util/version.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/fakes/releases/fake_releases.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using torv::fakes::FakeRelease;
using torv::fakes::FakeReleases;
using torv::testing::ApiFixture;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::TestApp;
using torv::testing::write_file;

namespace {

// Joins a fake HTTPS feed, an app configured to use it and an API client on that app. Both doors,
// command and route, therefore act on one shared state within a test.
struct UpdateThroughFeed : ::testing::Test {
  // These three stay empty until SetUp has found minisign. SetUp fills them in this order because
  // the app needs the feed's address and key, and the API client needs the app.
  std::optional<FakeReleases> feed;
  std::optional<TestApp> app;
  std::optional<ApiFixture> api;
  TempDir tmp;
  std::atomic<int> restarts{0};
  const std::string package = std::string(200'000, 'P') + "99";

  void SetUp() override {
    if (!fakes::MinisignSigner::available()) GTEST_SKIP() << "minisign is not installed";
    feed.emplace();
    feed->start();
    ::setenv("TORV_RELEASE_BASE_URL", feed->base_url().c_str(), 1);
    // The app has to accept the feed's test certificate and hold the key of the feed's own signer.
    // Otherwise the requests or the signature check would fail before the behaviour under test is
    // reached.
    app.emplace([&](app::AppConfig& c) {
      c.hosts.extra_ca_file = fakes::test_tls().ca_file;
      c.hosts.update_pubkey = feed->signer().public_key();
    });
    // Points the install at a file in the temporary folder and turns the restart into a count, so
    // the test process is neither overwritten nor replaced.
    app->state().update_target = tmp / "torv";
    app->state().restart_app = [this] { ++restarts; };
    write_file(tmp / "torv", "running build");
    api.emplace(app->shared());
  }
  // The environment belongs to the whole process, so a base URL left behind would reach later
  // tests. This also runs after a skip, when unsetting an absent variable does nothing.
  void TearDown() override { ::unsetenv("TORV_RELEASE_BASE_URL"); }

  // ASSERT_TRUE returns from this helper alone, so after a failure the calling test still carries
  // on.
  void set_channel(const std::string& channel) {
    ASSERT_TRUE(state::set_setting(*app->state().db, "update_channel", channel));
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : app->events().named("update-progress")) out.push_back(e.payload);
    return out;
  }
};

// The cases share one feed and one app and run in order, so each starts from the channel and
// releases its predecessors left. Moving or removing a case can change what later ones see.
TEST_F(UpdateThroughFeed, CheckAnswers) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string command;  // "ok:<json>" or "err:<text>"
    int route_status;
  };
  const Case cases[] = {
      {"newer",
       [&] {
         feed->publish("stable", FakeRelease{"99.0.0", "Faster starts", package});
       },
       R"(ok:{"available":true,"current_version":")" TORV_PROGRAM_VERSION
       R"(","new_version":"99.0.0","notes":"Faster starts","channel":"stable"})",
       200},
      {"newer without notes, top-level package",
       [&] {
         // The empty last field puts the package at the top level of the feed document instead of
         // under a platform key.
         feed->publish("stable", FakeRelease{"99.0.1", std::nullopt, package, ""});
       },
       R"(ok:{"available":true,"current_version":")" TORV_PROGRAM_VERSION
       R"(","new_version":"99.0.1","notes":null,"channel":"stable"})",
       200},
      {"same version",
       [&] {
         feed->publish("stable", FakeRelease{TORV_PROGRAM_VERSION, "old", package});
       },
       R"(ok:{"available":false,"current_version":")" TORV_PROGRAM_VERSION
       R"(","new_version":null,"notes":null,"channel":"stable"})",
       200},
      {"nothing published (204)", [&] { feed->withdraw("stable"); },
       R"(ok:{"available":false,"current_version":")" TORV_PROGRAM_VERSION
       R"(","new_version":null,"notes":null,"channel":"stable"})",
       200},
      {"staging not published", [&] { set_channel("staging"); }, "err:No staging build is currently published.", 400},
      {"staging published",
       [&] {
         // The channel is still "staging" from the case before; only the release is added here.
         // The next case sets "Staging" and finds nothing new, although this release is still
         // published, because the stable feed was withdrawn earlier.
         feed->publish("staging", FakeRelease{"0.2.0-rc.1", std::nullopt, package});
       },
       R"(ok:{"available":true,"current_version":")" TORV_PROGRAM_VERSION
       R"(","new_version":"0.2.0-rc.1","notes":null,"channel":"staging"})",
       200},
      {"capital S asks the stable feed", [&] { set_channel("Staging"); },
       R"(ok:{"available":false,"current_version":")" TORV_PROGRAM_VERSION
       R"(","new_version":null,"notes":null,"channel":"Staging"})",
       200},
      {"stable feed 404",
       [&] {
         // On the stable channel a 404 keeps the general fetch error, while the staging channel
         // turned it into its own message above.
         set_channel("stable");
         feed->server().script("GET", "/latest.json", fakes::ScriptedReply{404, "missing"});
       },
       "err:Update check failed: Could not fetch a valid release JSON from the remote", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string answer = app->call("check_for_update");
    EXPECT_EQ(answer, c.command);
    auto routed = api->authed("GET", "/v1/update");
    EXPECT_EQ(routed.status, c.route_status) << routed.body;
    // A successful route body equals the command's answer without "ok:". For a failure, substr(4)
    // drops "err:" and leaves the text expected in the JSON error message.
    if (c.route_status == 200) {
      EXPECT_EQ("ok:" + routed.body, c.command);
    } else {
      EXPECT_EQ(nlohmann::json::parse(routed.body)["error"]["message"], c.command.substr(4));
    }
  }
}

TEST_F(UpdateThroughFeed, InstallReplacesTheExecutableAndRestarts) {
  feed->publish("stable", FakeRelease{"99.0.0", std::nullopt, package});
  EXPECT_EQ(app->call("install_update"), "ok:null");
  EXPECT_EQ(restarts.load(), 1);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 200,002 bytes.
  EXPECT_TRUE(read_file(tmp / "torv") == package);
  struct stat st {};
  ::stat((tmp / "torv").c_str(), &st);
  // The mask drops the file type and keeps the permission and special bits: a regular file's
  // 0100755 becomes 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto pct = progress();
  ASSERT_FALSE(pct.empty());
  EXPECT_EQ(pct.back(), "100");

  // Chunked, through the route: every event is 0, and the route has no answer to give but the
  // restart (here a recorder, so it answers at last).
  write_file(tmp / "torv", "running build");
  // Without this, progress() would still return the first install's percentages, and the check for
  // zeros would fail on its 100.
  app->events().clear();
  feed->publish("stable", FakeRelease{"99.0.0", std::nullopt, package, "linux-x86_64", false});
  auto routed = api->authed("POST", "/v1/update/install");
  EXPECT_EQ(routed.status, 204);
  // The counter is not reset between the two installs, so 2 means one restart for each.
  EXPECT_EQ(restarts.load(), 2);
  EXPECT_TRUE(read_file(tmp / "torv") == package);
  pct = progress();
  ASSERT_FALSE(pct.empty());
  for (const auto& p : pct) EXPECT_EQ(p, "0");
}

// Both doors are tried in each case, and neither may touch the executable or restart. The cases
// run in order on one feed, so a scripted reply stays until it is removed.
TEST_F(UpdateThroughFeed, InstallFailures) {
  fakes::MinisignSigner stranger;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    int route_status;
  };
  const Case cases[] = {
      {"nothing newer",
       [&] {
         feed->publish("stable", FakeRelease{TORV_PROGRAM_VERSION, std::nullopt, package});
       },
       "No update available", 400},
      {"package 404",
       [&] {
         feed->publish("stable", FakeRelease{"99.0.0", std::nullopt, package});
         feed->server().script("GET", "/pkg/stable", fakes::ScriptedReply{404, "gone"});
       },
       "Update install failed: Download request failed with status: 404 Not Found", 404},
      {"bad signature",
       [&] {
         // The 404 from the case before would otherwise hide the signature error.
         feed->server().unscript("GET", "/pkg/stable");
         FakeRelease r{"99.0.0", std::nullopt, package};
         // The package itself is intact and the signature is genuine, but it comes from a key the
         // app is not configured with.
         r.signature = stranger.sign(package);
         feed->publish("stable", r);
       },
       "Update install failed: the signature was made with a different key", 400},
      {"staging not published", [&] { set_channel("staging"); }, "Could not fetch a valid release JSON from the remote",
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(app->call("install_update"), "err:" + c.error);
    auto routed = api->authed("POST", "/v1/update/install");
    EXPECT_EQ(routed.status, c.route_status) << routed.body;
    EXPECT_EQ(read_file(tmp / "torv"), "running build");
    EXPECT_EQ(restarts.load(), 0);
  }
}

}  // namespace
