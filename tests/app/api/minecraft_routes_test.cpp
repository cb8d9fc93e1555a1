// GET /v1/minecraft/versions over loopback, against the fake game-metadata host.
#include <gtest/gtest.h>

#include "tests/fakes/mojang/fake_mojang.hpp"
#include "tests/support/api_fixture.hpp"

using namespace torv;
using torv::testing::ApiFixture;

TEST(MinecraftRoutes, VersionList) {
  fakes::FakeMojang fake;
  ApiFixture api;
  // The server is already running, but it shares this state, so the new address applies to the
  // requests that follow.
  api.app->hosts.version_manifest_url = fake.manifest_url();
  struct Step {
    std::string query;
    int status;
    std::string answer;  // exact body, or its beginning when ending in "..."
  };
  // Only the exact words "true" and "false" are accepted, and leaving the parameter out means
  // false. An unknown parameter is ignored, but snapshots given twice is refused even when both
  // values agree.
  const std::vector<Step> steps = {
      {"", 200, R"(["torv-fake-1.0"])"},
      {"?snapshots=false", 200, R"(["torv-fake-1.0"])"},
      {"?snapshots=true", 200, R"(["99w99a","torv-fake-1.0"])"},
      {"?snapshots=true&other=1", 200, R"(["99w99a","torv-fake-1.0"])"},
      {"?snapshots=TRUE", 400, "Failed to deserialize query string: ..."},
      {"?snapshots=1", 400, "Failed to deserialize query string: ..."},
      {"?snapshots=yes", 400, "Failed to deserialize query string: ..."},
      {"?snapshots=", 400, "Failed to deserialize query string: ..."},
      {"?snapshots=true&snapshots=true", 400, "Failed to deserialize query string: ..."},
  };
  for (const auto& s : steps) {
    // Cleared for each step, so the counts below show whether this one request reached the
    // metadata host.
    fake.server().clear_log();
    auto res = api.authed("GET", "/v1/minecraft/versions" + s.query);
    EXPECT_EQ(res.status, s.status) << s.query;
    if (s.answer.ends_with("...")) {
      // Cuts off the three dots and compares the beginning only; the rest of the message stays
      // open.
      EXPECT_TRUE(res.body.starts_with(s.answer.substr(0, s.answer.size() - 3))) << s.query << ": " << res.body;
      EXPECT_EQ(fake.server().requests().size(), 0u) << "refused before the manifest is fetched: " << s.query;
    } else {
      EXPECT_EQ(res.body, s.answer) << s.query;
      EXPECT_EQ(res.header("content-type"), "application/json");
      EXPECT_EQ(fake.server().requests().size(), 1u) << "fetched afresh: " << s.query;
    }
  }

  // An error page fails as a manifest that does not parse; the status of the page plays no part.
  fake.set_file("/mc/game/version_manifest_v2.json", "<html>not found</html>", 404);
  auto page = api.authed("GET", "/v1/minecraft/versions");
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(
      page.body,
      R"({"error":{"code":"bad_request","message":"Download error: Parse version manifest: expected value at line 1 column 1"}})");

  // Sent without a token, so the guard refuses it.
  EXPECT_EQ(api.get("/v1/minecraft/versions").status, 401);
}
