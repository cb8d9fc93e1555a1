#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/state/db.hpp"
#include "tests/support/net_helpers.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

// Every download service points at a loopback port that refuses connections.
struct DiagnosticsCommands : ::testing::Test {
  torv::testing::LoopbackSocket refusing{false};
  std::unique_ptr<torv::testing::TestApp> app;
  void SetUp() override {
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) {
      c.hosts.version_manifest_url = refusing.url("/mc/game/version_manifest_v2.json");
      c.hosts.neoforge_maven_url = refusing.url("/maven");
      c.hosts.paper_api_url = refusing.url("");
    });
  }
};

}  // namespace

TEST_F(DiagnosticsCommands, DiskUsageAndClearCache) {
  const fs::path d = app->data_dir();
  torv::testing::write_file(d / "cache/versions/v.jar", std::string(1048576, 'x'));
  torv::testing::write_file(d / "cache/other/file", "x");
  EXPECT_EQ(app->call("get_disk_usage"),
            R"(ok:{"instances_mb":0.0,"cache_mb":1.0000009536743164,"java_mb":0.0,"total_mb":1.0000009536743164})");
  EXPECT_EQ(app->call("clear_cache"), "ok:null");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d / "cache")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"assets", "libraries", "versions"}));
  EXPECT_EQ(app->call("get_disk_usage"), R"(ok:{"instances_mb":0.0,"cache_mb":0.0,"java_mb":0.0,"total_mb":0.0})");
}

TEST_F(DiagnosticsCommands, DoctorReportHasSixChecks) {
  ASSERT_EQ(app->call("add_offline_minecraft_account", R"({"username":"Steve"})").substr(0, 3), "ok:");
  const std::string answer = app->call("get_system_doctor_report");
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  auto j = nlohmann::ordered_json::parse(answer.substr(3));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "summary", "checks", "error_count", "warning_count",
                                            "generated_at", "platform"}));
  ASSERT_EQ(j["checks"].size(), 6u);
  EXPECT_EQ(j["checks"][1]["summary"], "Signed in as Steve");
  EXPECT_EQ(j["checks"][5]["summary"], "3 download services unreachable");
  EXPECT_EQ(j["platform"], "linux");

  // A database that cannot be read gives no report, only the error's text.
  ASSERT_TRUE(
      app->state().db->with([](state::Connection& c) { return c.execute_batch("DROP TABLE java_installation"); }));
  EXPECT_EQ(app->call("get_system_doctor_report"), "err:Database error: no such table: java_installation");
}
