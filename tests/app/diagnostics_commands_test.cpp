#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/state/db.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/support/net_helpers.hpp"
#include "tests/support/scoped_env.hpp"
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

// The player's shell hands down a _JAVA_OPTIONS that the game's launch removes and that a runtime
// refuses to start under. Each Java the doctor runs is run as the game would run it, so it
// reports the runtime the game meets: the required Torv Java, another installed Torv Java (then
// found too old) and the system Java on PATH (when Torv has none).
TEST_F(DiagnosticsCommands, DoctorRunsJavaAsTheGameDoesUnderAForeignJavaOptions) {
  struct Case {
    const char* what;
    std::vector<int> torv_majors;  // the java_installation rows, highest first
    std::string summary;
  };
  const Case cases[] = {
      {"the required Torv Java", {21, 17}, "Torv Java 21 is runnable"},
      {"another installed Torv Java", {17}, "Torv Java 17 is installed; Java 21 is still needed"},
      {"the system Java", {}, "System Java 11 is runnable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    torv::testing::TempDir javas;
    auto java = [&](const std::string& folder, int major) {
      const fs::path exe = javas / folder / "bin" / "java";
      torv::testing::write_file(exe, fakes::stand_in_java(major));
      ::chmod(exe.c_str(), 0755);
      return exe;
    };
    java("system", 11);
    ASSERT_TRUE(app->state().db->with([&](state::Connection& conn) -> Result<void> {
      TORV_TRY_VOID(conn.execute("DELETE FROM java_installation"));
      for (int major : c.torv_majors) {
        const fs::path exe = java("jdk-" + std::to_string(major), major);
        TORV_TRY_VOID(conn.execute(
            "INSERT INTO java_installation (id, major_version, full_version, arch, os, install_path, java_executable) "
            "VALUES (?1, ?2, ?3, 'x64', 'linux', ?4, ?5)",
            std::to_string(major), major, std::to_string(major), exe.parent_path().parent_path().string(),
            exe.string()));
      }
      return {};
    }));
    const char* path = std::getenv("PATH");
    torv::testing::ScopedEnv on_path("PATH", (javas / "system/bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    torv::testing::ScopedEnv java_options("_JAVA_OPTIONS", "-XX:+NoSuchOption");

    const std::string answer = app->call("get_system_doctor_report");
    ASSERT_TRUE(answer.starts_with("ok:")) << answer;
    const auto java_check = nlohmann::json::parse(answer.substr(3))["checks"][0];
    EXPECT_EQ(java_check["summary"], c.summary) << java_check.dump();
  }
}
