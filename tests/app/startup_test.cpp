// Start-up checked on the real binary: data directory rules and stop messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/temp_dir.hpp"

using namespace torv::testing;
namespace fs = std::filesystem;

namespace {
RunResult start_torv(const std::vector<std::string>& env) {
  std::vector<std::string> e = env;
  e.push_back("TORV_API_DISABLED=1");
  e.push_back("NO_COLOR=1");
  // No display: start-up runs to the window and stops there (the window has its own tests).
  e.push_back("DISPLAY");
  e.push_back("WAYLAND_DISPLAY");
  return run_program(built_binary("torv").string(), {}, e);
}

// Start-up reached the window, which cannot open without a display.
void expect_stopped_at_window(const RunResult& r) {
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("error while running Torv: ", 0), 0u) << r.err;
}
}  // namespace

TEST(Startup, CreatesPrivateDataDirectoryWithSubfolders) {
  TempDir tmp;
  fs::path data = tmp / "nested/Torv";
  auto r = start_torv({"TORV_DATA_DIR=" + data.string()});
  expect_stopped_at_window(r);
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* sub : {"java", "cache/assets", "cache/libraries", "cache/versions", "instances", "profiles", "logs"})
    EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
  EXPECT_NE(r.out.find("Torv 0.1.62 starting"), std::string::npos) << r.out;
}

TEST(Startup, DefaultDataDirectoryIsUnderTheUsersDataFolder) {
  TempDir tmp;
  auto r = start_torv({"TORV_DATA_DIR=", "XDG_DATA_HOME=" + (tmp / "xdg").string()});
  expect_stopped_at_window(r);
  EXPECT_TRUE(fs::is_directory(tmp / "xdg/Torv/profiles"));
  TempDir home;
  auto r2 = start_torv({"TORV_DATA_DIR", "XDG_DATA_HOME", "HOME=" + home.path().string()});
  expect_stopped_at_window(r2);
  EXPECT_TRUE(fs::is_directory(home / ".local/share/Torv/java"));
}

TEST(Startup, ExistingFoldersAndAFileInPlaceOfOneAreTolerated) {
  TempDir tmp;
  fs::create_directories(tmp / "d/cache/assets");
  write_file(tmp / "d/logs", "not a folder");
  chmod((tmp / "d").c_str(), 0755);
  auto r = start_torv({"TORV_DATA_DIR=" + (tmp / "d").string()});
  expect_stopped_at_window(r);
  EXPECT_TRUE(fs::is_directory(tmp / "d/instances"));
  EXPECT_NE(r.out.find("accessible to other users"), std::string::npos) << r.out;
}

TEST(Startup, UncreatableDataDirectoryStops) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto r = start_torv({"TORV_DATA_DIR=" + (tmp / "file/Torv").string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err.rfind("Failed to create data directory: Io(\"Not a directory (os error 20)\")", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(tmp / "file/Torv/data.db"));
}

TEST(Startup, EveryStartLogsConfigurationLines) {
  TempDir tmp;
  auto r = start_torv({"TORV_DATA_DIR=" + tmp.path().string(), "TORV_DEV_MODE=0", "TORV_AUTO_DEV_LOGIN= dev "});
  expect_stopped_at_window(r);
  EXPECT_NE(r.out.find("Dev mode enabled — offline testing available"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Auto dev login enabled — frontend will sign in as dev on first paint"), std::string::npos);
}
