// Start-up checked on the real binary: data directory rules and stop messages.
#include "app/src/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "core/process/process.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "core/util/version.hpp"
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
  EXPECT_NE(r.out.find("Torv " TORV_PROGRAM_VERSION " starting"), std::string::npos) << r.out;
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

// ---- step 4: the database ----------------------------------------------------------------------

namespace {
mode_t file_mode(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}
}  // namespace

TEST(StartupDatabase, FirstStartCreatesAPrivateMigratedDatabaseAndTheNextAppliesNothing) {
  TempDir tmp;
  fs::path data = tmp / "Torv";
  auto first = start_torv({"TORV_DATA_DIR=" + data.string()});
  expect_stopped_at_window(first);
  EXPECT_EQ(file_mode(data / "data.db"), 0600u);
  // The eighteen lines come in list order.
  std::size_t at = 0;
  for (const char* name :
       {"001_initial", "002_pending_iteration", "003_profiles", "004_profile_modrinth_mods", "005_world_sync",
        "006_parties", "007_party_deployments", "008_party_deployment_profile_kind", "009_profile_party_source",
        "010_party_member_handle_remediate", "011_quillory_dedupe", "012_analytics_outbox", "013_experiences",
        "014_web_experiences", "015_profile_launch_overrides", "016_trusted_web_origins", "017_world_synced_files",
        "018_world_last_upload"}) {
    at = first.out.find(std::string("Applied migration: ") + name, at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << first.out;
  }
  EXPECT_EQ(first.out.find("Not built yet: the local database"), std::string::npos);

  auto second = start_torv({"TORV_DATA_DIR=" + data.string()});
  expect_stopped_at_window(second);
  EXPECT_EQ(second.out.find("Applied migration"), std::string::npos) << second.out;
}

TEST(StartupDatabase, AFileThatIsNoDatabaseStopsStartUp) {
  TempDir tmp;
  fs::create_directories(tmp / "Torv");
  write_file(tmp / "Torv/data.db", std::string(2048, 'z'));
  auto r = start_torv({"TORV_DATA_DIR=" + (tmp / "Torv").string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, "Failed to open database: Database(\"file is not a database\")\n");
  EXPECT_EQ(read_file(tmp / "Torv/data.db"), std::string(2048, 'z'));
}

TEST(StartupDatabase, AFolderInPlaceOfTheFileStopsStartUp) {
  TempDir tmp;
  fs::create_directories(tmp / "Torv/data.db");
  auto r = start_torv({"TORV_DATA_DIR=" + (tmp / "Torv").string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err.rfind("Failed to open database: Database(", 0), 0u) << r.err;
}

TEST(StartupDatabase, AMigrationThatCannotRunStopsStartUp) {
  TempDir tmp;
  fs::path data = tmp / "Torv";
  expect_stopped_at_window(start_torv({"TORV_DATA_DIR=" + data.string()}));
  // Forgetting that 015 ran makes its first ALTER fail on the next start.
  {
    auto conn = torv::state::open_database(data / "data.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("DELETE FROM _migrations WHERE name = '015_profile_launch_overrides'"));
  }
  auto r = start_torv({"TORV_DATA_DIR=" + data.string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, "Failed to run migrations: Database(\"duplicate column name: memory_mb\")\n");
}

// ---- a start that cannot go on -----------------------------------------------------------------

namespace {
// `text` with the regular-expression characters of gtest's matcher escaped.
std::string literally(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]{}()*+?|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Runs start-up on `data` with a notice that writes what it is told to standard error (its line
// breaks as "|"); the window is never reached.
[[noreturn]] void start_and_tell(const fs::path& data) {
  ::setenv("TORV_DATA_DIR", data.c_str(), 1);
  ::setenv("TORV_CRASH_DSN", "", 1);
  ::setenv("TORV_LOG", "off", 1);
  char name[] = "torv";
  char* argv[] = {name, nullptr};
  auto no_window = [](auto&&...) -> torv::Result<torv::app::shell::ShellOutcome> { std::_Exit(3); };
  torv::app::run_main(1, argv, no_window, [](std::string_view step, std::string_view detail) {
    std::string flat(detail);
    for (char& ch : flat)
      if (ch == '\n') ch = '|';
    std::fprintf(stderr, "told [%.*s] [%s]\n", static_cast<int>(step.size()), step.data(), flat.c_str());
  });
  std::_Exit(4);
}
}  // namespace

// A desktop start shows no standard error: each of these stops also reaches the person, through
// the notice (the window's message dialog in the product), with the step and the error in plain
// words and the data folder it is about.
TEST(StartupFailureNotice, EachStopIsToldToThePerson) {
  TempDir tmp;
  struct Case {
    std::string name;
    fs::path data;
    std::function<void(const fs::path&)> arrange;
    std::string step;
    std::string error;
  } cases[] = {
      {"a file where the data folder should be", tmp / "file/Torv",
       [&](const fs::path&) { write_file(tmp / "file", "x"); }, "Failed to create data directory",
       "Not a directory (os error 20)"},
      {"a data.db that is no database", tmp / "garbage",
       [](const fs::path& d) {
         fs::create_directories(d);
         write_file(d / "data.db", std::string(2048, 'z'));
       },
       "Failed to open database", "file is not a database"},
      {"a migration that cannot run", tmp / "half",
       [](const fs::path& d) {
         fs::create_directories(d);
         auto conn = torv::state::open_database(d / "data.db");
         ASSERT_TRUE(conn);
         ASSERT_TRUE(torv::state::run_migrations(*conn));
         ASSERT_TRUE(conn->execute("DELETE FROM _migrations WHERE name = '015_profile_launch_overrides'"));
       },
       "Failed to run migrations", "duplicate column name: memory_mb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(c.data);
    const std::string told = "told \\[" + literally(c.step) + "\\] \\[" + literally(c.error) +
                             "\\|\\|Data folder: " + literally(c.data.string()) + "\\]";
    EXPECT_EXIT(start_and_tell(c.data), ::testing::ExitedWithCode(1), told);
  }
}

namespace {
// Runs start-up on `data` as scripts/run.sh starts it under Xvfb. A notice ends the process with
// 5; the window (a stand-in) writes whether a child process would see the mark, and ends with 3.
[[noreturn]] void start_on_virtual_display(const fs::path& data) {
  ::setenv(torv::app::kVirtualDisplayVariable, "1", 1);
  ::setenv("TORV_DATA_DIR", data.c_str(), 1);
  ::setenv("TORV_CRASH_DSN", "", 1);
  ::setenv("TORV_LOG", "off", 1);
  char name[] = "torv";
  char* argv[] = {name, nullptr};
  auto window = [](auto&&...) -> torv::Result<torv::app::shell::ShellOutcome> {
    const auto child = torv::process::Environment::inherited().build(::environ);
    const bool seen = std::any_of(child.begin(), child.end(), [](const std::string& entry) {
      return entry.starts_with(std::string(torv::app::kVirtualDisplayVariable) + "=");
    });
    std::fprintf(stderr, "window: a child %s the mark\n", seen ? "sees" : "does not see");
    std::_Exit(3);
  };
  torv::app::run_main(1, argv, window, [](std::string_view, std::string_view) { std::_Exit(5); });
  std::_Exit(4);
}
}  // namespace

// On a display nobody looks at (make run without a display starts the program under Xvfb), a stop
// is written to standard error and the program ends: a dialog there would wait for ever to be
// closed. The mark is the program's own: no child process sees it.
TEST(StartupFailureNotice, OnAVirtualDisplayAStopIsOnlyWritten) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  EXPECT_EXIT(start_on_virtual_display(tmp / "file/Torv"), ::testing::ExitedWithCode(1),
              "^Failed to create data directory: ");
  EXPECT_EXIT(start_on_virtual_display(tmp / "fine"), ::testing::ExitedWithCode(3),
              "window: a child does not see the mark");
}
