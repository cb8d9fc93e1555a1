#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/download/manager.hpp"
#include "core/jre/installations.hpp"
#include "core/jre/version.hpp"
#include "core/json/write.hpp"
#include "core/os/file_lock.hpp"
#include "core/os/folder_swap.hpp"
#include "core/os/owner.hpp"
#include "core/preflight/preflight.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {
struct Java : ::testing::Test {
  fakes::FakeAdoptium adoptium;
  std::unique_ptr<torv::testing::TestApp> app;
  void SetUp() override {
    adoptium.start();
    app = std::make_unique<torv::testing::TestApp>(
        [&](app::AppConfig& c) { c.hosts.adoptium_url = adoptium.base_url(); });
  }
};
}  // namespace

TEST_F(Java, InstallRecordsARuntimeThatAnswersVersion) {
  auto r = app->call("install_java", R"({"majorVersion":17})");
  ASSERT_EQ(r.substr(0, 3), "ok:") << r;
  auto list = app->call("list_java_installations");
  EXPECT_NE(list.find("\"major_version\":17"), std::string::npos) << list;
  EXPECT_NE(list.find("\"full_version\":\"17.0.9+9\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"vendor\":\"adoptium\""), std::string::npos);
  auto inst = app->state().db->with([](state::Connection& c) { return jre::find_java_installation(c, 17); });
  ASSERT_TRUE(inst && *inst);
  EXPECT_TRUE(fs::path((*inst)->java_executable).is_absolute() || fs::exists((*inst)->java_executable));
  struct stat st {};
  ASSERT_EQ(stat((*inst)->java_executable.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(fs::path((*inst)->install_path).string().starts_with((app->data_dir() / "java").string()));
  // No archive or staging folder is left behind.
  for (const auto& e : fs::directory_iterator(app->data_dir() / "java")) EXPECT_TRUE(fs::is_directory(e)) << e.path();

  // A deleted runtime folder is installed again rather than used.
  fs::remove_all((*inst)->install_path);
  auto exe = jre::ensure_java_for_minecraft(download::DownloadManager(app->state().http), *app->state().db,
                                            app->data_dir() / "java", "1.20.1", {adoptium.base_url()},
                                            jre::java_install_locks(app->data_dir()), std::chrono::seconds(60));
  ASSERT_TRUE(exe) << exe.error().display();
  EXPECT_TRUE(fs::exists(*exe));
  auto rows = app->state().db->with([](state::Connection& c) { return jre::select_java_installations(c); });
  EXPECT_EQ(rows->size(), 1u);  // the re-install replaced its row
}

TEST_F(Java, ChecksumMismatchAndArchiveEscapeAreRefused) {
  adoptium.wrong_checksum = true;
  auto bad = app->call("install_java", R"({"majorVersion":21})");
  EXPECT_NE(bad.find("sha256 checksum mismatch"), std::string::npos) << bad;
  adoptium.wrong_checksum = false;
  adoptium.hostile_archive = true;
  auto hostile = app->call("install_java", R"({"majorVersion":21})");
  EXPECT_NE(hostile.find("Zip entry has unsafe path"), std::string::npos) << hostile;
  EXPECT_FALSE(fs::exists(app->data_dir() / "escape.txt"));
  EXPECT_EQ(app->call("list_java_installations"), "ok:[]");
}

// What installs cut off by a kill left in the Java folder goes at the next install: a folder
// unpacked by hand under an ".unpack-" name, the staging folder and archive of a gone process
// instance, and a runtime it had moved aside for a runtime that stands.
TEST_F(Java, InstallClearsWhatKilledInstallsLeft) {
  const fs::path java = app->data_dir() / "java";
  const std::string unpacking = torv::testing::instance_tag(torv::testing::ended_process_id(), 1);
  const std::string committed = torv::testing::instance_tag(torv::testing::ended_process_id(), 1);
  torv::testing::write_file(java / ".unpack-5f0e9d7c-2b1a-4c3d-9e8f-7a6b5c4d3e2f/bin/java", "half");
  torv::testing::write_file(java / fmt::format(".unpack-{}.17/bin/java", unpacking), "half");
  torv::testing::write_file(java / fmt::format(".unpack-{}.17.tar.gz", unpacking), "half an archive");
  torv::testing::write_file(java / fmt::format(".java-stash-{}.17.jdk-17.0.9+9/bin/java", committed), "older");
  torv::testing::write_file(java / "jdk-17.0.9+9/bin/java", "newer");

  auto r = app->call("install_java", R"({"majorVersion":17})");
  ASSERT_EQ(r.substr(0, 3), "ok:") << r;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(java)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"jdk-17.0.9+9"});
}

// A release name is the runtime's folder only when it is a safe name that does not read as one of
// the install's own: a runtime put under such a name would be cleared as a leftover at the next
// start. Any other goes under "java-<major>", and survives that sweep.
TEST_F(Java, AReleaseNamedLikeAnInstallsOwnNameInstallsUnderTheMajor) {
  const fs::path java = app->data_dir() / "java";
  const std::pair<const char*, const char*> cases[] = {
      {"jdk-17.0.9+9", "jdk-17.0.9+9"},
      {".unpack-999999-1-00000000-00000000-00000000.17", "java-17"},
      {".java-stash-999999-1-00000000-00000000-00000000.17", "java-17"},
      {".java-record-999999-1-00000000-00000000-00000000.17", "java-17"},
      // The temporary of a record as its writer names it; with owners of an older form, or without
      // the writer's own, it is no name of the install's and stays the release's.
      {"..java-record-999999-1-00000000-00000000-00000000.17.999999-1-00000000-00000000-00000000.1.tmp", "java-17"},
      {"..java-record-999999.17.999999.1.tmp", "..java-record-999999.17.999999.1.tmp"},
      {"..java-record-999999-1-00000000-00000000-00000000.17.1.tmp",
       "..java-record-999999-1-00000000-00000000-00000000.17.1.tmp"},
      {"../jdk", "java-17"},
  };
  for (const auto& [release, folder] : cases) {
    SCOPED_TRACE(release);
    fs::remove_all(java);
    adoptium.set_release_name(release);
    auto r =
        jre::install_java(download::DownloadManager(app->state().http), *app->state().db, java, 17,
                          {adoptium.base_url()}, jre::java_install_locks(app->data_dir()), std::chrono::seconds(60));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->install_path, (java / folder).string());
    jre::sweep_java_leftovers(java);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(java)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{folder});
  }
}

// A runtime whose `bin/java -version` fails or never answers is never installed: the install
// fails naming the runtime, the one installed before stays in place and recorded, and nothing of
// the broken one is left.
TEST_F(Java, ARuntimeThatDoesNotStartIsNotInstalled) {
  ASSERT_EQ(app->call("install_java", R"({"majorVersion":17})").substr(0, 3), "ok:");
  const auto before = app->call("list_java_installations");
  const fs::path java = app->data_dir() / "java";
  struct Case {
    fakes::FakeAdoptium::Java java;
    const char* says;
  };
  for (const Case c : {Case{fakes::FakeAdoptium::Java::Fails,
                            "The downloaded Java 17 runtime does not start: Error: Could not create the Java Virtual "
                            "Machine. (exit code: 1)"},
                       Case{fakes::FakeAdoptium::Java::Hangs,
                            "The downloaded Java 17 runtime does not start: no answer to -version in 0.5s"}}) {
    adoptium.set_java(c.java);
    auto r = jre::install_java(download::DownloadManager(app->state().http), *app->state().db, java, 17,
                               {adoptium.base_url()}, jre::java_install_locks(app->data_dir()),
                               std::chrono::milliseconds(500));
    ASSERT_FALSE(r) << c.says;
    EXPECT_EQ(r.error().message(), c.says);
    EXPECT_EQ(app->call("list_java_installations"), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(java)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"jdk-17.0.9+9"}) << c.says;
    EXPECT_NE(torv::testing::read_file(java / "jdk-17.0.9+9/bin/java").find("-version"), std::string::npos);
  }
}

// A runtime host that takes the request and then sends nothing ends the install at the request
// low-speed window, with a text that says so; the install's lock is free again, so the same
// install from another process goes through once the host answers.
TEST_F(Java, ARuntimeHostThatStopsAnsweringEndsTheInstall) {
  fakes::ScriptedReply silent;
  silent.route_answers = true;
  silent.delay = std::chrono::seconds(30);
  adoptium.server().script("GET", "^/v3/assets/.*", silent);
  download::DownloadTimings timings;
  timings.request_low_speed_window = std::chrono::seconds(1);
  const fs::path java = app->data_dir() / "java";
  auto stalled =
      jre::install_java(download::DownloadManager(app->state().http, timings), *app->state().db, java, 17,
                        {adoptium.base_url()}, jre::java_install_locks(app->data_dir()), std::chrono::seconds(60));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(), "Adoptium request failed: error sending request for url (" +
                                           adoptium.base_url() +
                                           "/v3/assets/latest/17/hotspot): stalled (no data for 1s)");
  EXPECT_EQ(app->call("list_java_installations"), "ok:[]");

  adoptium.server().unscript("GET", "^/v3/assets/.*");
  auto again =
      jre::install_java(download::DownloadManager(app->state().http, timings), *app->state().db, java, 17,
                        {adoptium.base_url()}, jre::java_install_locks(app->data_dir()), std::chrono::seconds(60));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->major_version, 17u);
}

// A package host that takes the request and never answers ends the install at the stall limit,
// every attempt of it: the install held the runtime's key, and a second install waiting on that
// key then takes it and goes through. (Before, only the connect had a limit: the first install
// waited for as long as the host stayed silent, and every install of that major behind it.)
TEST_F(Java, ASilentPackageHostEndsTheInstallAndTheNextOneOnTheKeyGoesThrough) {
  struct Silence {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    int packages = 0;
    bool over = false;
  };
  // Shared with the fake's handlers, which may still be leaving their wait when the test ends.
  auto silence = std::make_shared<Silence>();
  // The first install's package attempts meet a host that says nothing; later requests are
  // answered. The bound only keeps a test of a build without the stall limit from hanging: that
  // install then succeeds once the host answers, and the test fails on its outcome.
  fakes::ScriptedReply silent;
  silent.route_answers = true;
  silent.before = [silence] {
    std::unique_lock lock(silence->mutex);
    const int n = ++silence->packages;
    silence->events.push_back(fmt::format("package request {}", n));
    silence->cv.notify_all();
    if (n <= download::kAttempts) silence->cv.wait_for(lock, std::chrono::seconds(10), [&] { return silence->over; });
  };
  adoptium.server().script("GET", "^/packages/.*", silent);
  // An install asks for the runtime's assets once it holds the key.
  fakes::ScriptedReply assets;
  assets.route_answers = true;
  assets.before = [silence] {
    std::lock_guard lock(silence->mutex);
    silence->events.push_back("assets request");
  };
  adoptium.server().script("GET", "^/v3/assets/.*", assets);
  struct Release {
    std::shared_ptr<Silence> s;
    ~Release() {
      std::lock_guard lock(s->mutex);
      s->over = true;
      s->cv.notify_all();
    }
  } release{silence};

  download::DownloadTimings timings;
  timings.first_backoff = std::chrono::milliseconds(5);
  timings.stall_timeout = std::chrono::milliseconds(300);
  const download::DownloadManager dl(app->state().http, timings);
  const fs::path java = app->data_dir() / "java";
  const auto locks = jre::java_install_locks(app->data_dir());
  auto install = [&] {
    return jre::install_java(dl, *app->state().db, java, 17, {adoptium.base_url()}, locks, std::chrono::seconds(60));
  };

  std::optional<Result<jre::JavaInstallation>> first;
  std::thread a([&] { first = install(); });
  {
    // The first install holds the key and waits on the host: the second one starts now.
    std::unique_lock lock(silence->mutex);
    silence->cv.wait(lock, [&] { return silence->packages >= 1; });
  }
  auto second = install();
  a.join();

  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(*first);
  const std::string package_url = adoptium.base_url() + "/packages/ok/OpenJDK17U-jre_x64_linux_hotspot_17.0.9_9.tar.gz";
  EXPECT_TRUE(first->error().message().starts_with("Download " + package_url + ": stalled (no data for "))
      << first->error().message();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->major_version, 17u);
  // The second install began its work only once the first had made its last attempt and let go.
  std::lock_guard lock(silence->mutex);
  EXPECT_EQ(silence->events, (std::vector<std::string>{"assets request", "package request 1", "package request 2",
                                                       "package request 3", "assets request", "package request 4"}));
}

namespace {

// A file system that cannot lock, as NFS without a lock daemon answers.
int flock_unsupported(int, int) {
  errno = ENOLCK;
  return -1;
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A step of the swap that fails is named in the install's text (before, every one of them read
// as the move into place), and the runtime installed before stays in place and recorded. Here the
// stash: its name is taken by a file, so the old runtime cannot be moved into it.
TEST_F(Java, ASwapStepThatFailsIsNamedAndTheRuntimeBeforeStays) {
  ASSERT_EQ(app->call("install_java", R"({"majorVersion":17})").substr(0, 3), "ok:");
  const auto before = app->call("list_java_installations");
  const fs::path java = app->data_dir() / "java";
  const fs::path stash = java / (".java-stash-" + os::own_owner_tag() + ".17");
  torv::testing::write_file(stash, "in the way");
  EXPECT_EQ(app->call("install_java", R"({"majorVersion":17})"),
            "err:Java error: Stash existing Java 17: Not a directory (os error 20)");
  EXPECT_EQ(app->call("list_java_installations"), before);
  fs::remove(stash);
  EXPECT_EQ(entries_of(java), std::vector<std::string>{"jdk-17.0.9+9"});
  EXPECT_NE(torv::testing::read_file(java / "jdk-17.0.9+9/bin/java").find("-version"), std::string::npos);
}

// A runtime an install put in place but never recorded (a kill between the commit rename and the
// row, with or without the old runtime still in its stash, a kill between the row and the
// record's deletion, or a row write that failed) is settled under its major's lock at the next
// start or the next launch that needs the major. It answered -version before its swap committed,
// so it is recorded without being run again, whatever its bin/java would answer now (a busy
// machine's late answer, a _JAVA_OPTIONS that the game's launch removes); only one whose bin/java
// is gone is removed, with the row naming its folder. Where the major's lock keeps out only this
// process (another process might be installing it) it is left as it is. Held across processes,
// that lock tells that the install has ended even while its killed maker still reads as running,
// so a launch waiting on it records the runtime then. Before, each failed -version at the settle
// removed the runtime and its row.
TEST_F(Java, ARuntimeLeftWithoutItsRowIsRecordedUnlessItsBinJavaIsGone) {
  const fs::path java = app->data_dir() / "java";
  const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
  const std::string runtime_name = "jdk-17.0.9+9";
  const fs::path bin_java = java / runtime_name / "bin/java";
  const auto locks = jre::java_install_locks(app->data_dir());
  auto rows = [&] {
    return *app->state().db->with([](state::Connection& c) { return jre::select_java_installations(c); });
  };
  // What a start does; answers how many it settled.
  auto start = [&]() -> std::optional<std::size_t> {
    jre::sweep_java_leftovers(java);
    return jre::settle_unrecorded_java(*app->state().db, java, locks);
  };
  auto launch = [&]() -> std::optional<std::size_t> {
    // Any download fails: the launch goes through only with the runtime already on disk.
    adoptium.wrong_checksum = true;
    auto exe = jre::ensure_java_for_minecraft(download::DownloadManager(app->state().http), *app->state().db, java,
                                              "1.20.1", {adoptium.base_url()}, locks, std::chrono::seconds(60));
    adoptium.wrong_checksum = false;
    EXPECT_TRUE(exe) << exe.error().display();
    return std::nullopt;
  };
  // KilledAMomentAgo: killed after the commit, its life lock still read as held (the kernel lets
  // go of a killed process's locks one by one), while the launch waits for the major's lock.
  enum class Left { Killed, KilledWithStash, KilledAfterTheRow, KilledAMomentAgo, WriteFailed };
  // What the runtime's bin/java has become since its install checked it.
  enum class BinJava { AsInstalled, ExitsOne, NotAProgram, NeverAnswers, Gone };
  struct Case {
    const char* what;
    Left left;
    BinJava bin_java;
    bool locks_across_processes;
    std::function<std::optional<std::size_t>()> next;
    // The _JAVA_OPTIONS of the whole case, the install and the launch's preflight included.
    const char* java_options = nullptr;
  };
  const std::vector<Case> cases = {
      {"killed after the commit, then a start", Left::Killed, BinJava::AsInstalled, true, start},
      {"killed just after the commit rename, then a start", Left::KilledWithStash, BinJava::AsInstalled, true, start},
      {"killed after the commit, its bin/java exits 1, then a start", Left::Killed, BinJava::ExitsOne, true, start},
      {"killed after the commit, its bin/java is no program, then a start", Left::Killed, BinJava::NotAProgram, true,
       start},
      {"killed after the row, its bin/java never answers, then a start", Left::KilledAfterTheRow, BinJava::NeverAnswers,
       true, start},
      {"killed after the commit, its bin/java is gone, then a start", Left::Killed, BinJava::Gone, true, start},
      {"killed after the row, its bin/java is gone, then a start", Left::KilledAfterTheRow, BinJava::Gone, true, start},
      {"all under a _JAVA_OPTIONS the game goes without: killed after the commit, then a start", Left::Killed,
       BinJava::AsInstalled, true, start, "-XX:+NoSuchOption"},
      {"its row write failed, then a start", Left::WriteFailed, BinJava::AsInstalled, true, start},
      {"its row write failed, then a launch", Left::WriteFailed, BinJava::AsInstalled, true, launch},
      {"killed after the commit a moment ago, then a launch", Left::KilledAMomentAgo, BinJava::AsInstalled, true,
       launch},
      {"killed after the commit, a start that cannot lock across processes", Left::Killed, BinJava::AsInstalled, false,
       start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(java);
    ASSERT_TRUE(
        app->state().db->with([](state::Connection& conn) { return conn.execute("DELETE FROM java_installation"); }));
    struct JavaOptions {
      explicit JavaOptions(const char* value) {
        if (value) ::setenv("_JAVA_OPTIONS", value, 1);
      }
      ~JavaOptions() { ::unsetenv("_JAVA_OPTIONS"); }
    } java_options(c.java_options);
    torv::testing::LogCapture log("%v");
    std::string recorded_id;
    std::optional<torv::testing::LiveLookingMaker> killed;
    if (c.left == Left::WriteFailed) {
      ASSERT_TRUE(app->state().db->with([](state::Connection& conn) {
        return conn.execute_batch(
            "CREATE TRIGGER full_insert BEFORE INSERT ON java_installation "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
      }));
      auto failed = jre::install_java(download::DownloadManager(app->state().http), *app->state().db, java, 17,
                                      {adoptium.base_url()}, locks, std::chrono::seconds(60));
      ASSERT_TRUE(app->state().db->with(
          [](state::Connection& conn) { return conn.execute_batch("DROP TRIGGER full_insert;"); }));
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().display(),
                "Java error: Installed Java 17, but its record could not be written (Database error: database or disk "
                "is full); it is recorded at a later start");
      ASSERT_EQ(entries_of(java).size(), 2u);
      EXPECT_EQ(entries_of(java)[0], ".java-record-" + os::own_owner_tag() + ".17");
      EXPECT_EQ(entries_of(java)[1], runtime_name);
    } else {
      // The disk as a kill between the commit rename and the row (or between the row and the
      // record's deletion) leaves it, by a process now gone.
      ASSERT_EQ(app->call("install_java", R"({"majorVersion":17})").substr(0, 3), "ok:");
      auto installed = rows();
      ASSERT_EQ(installed.size(), 1u);
      if (c.left != Left::KilledAfterTheRow) {
        installed[0].id = "killed-install";
        ASSERT_TRUE(app->state().db->with(
            [](state::Connection& conn) { return conn.execute("DELETE FROM java_installation"); }));
      }
      recorded_id = installed[0].id;
      if (c.left == Left::KilledAMomentAgo) killed.emplace(os::lock_folder(app->data_dir()));
      const std::string maker = killed ? killed->tag() : gone;
      torv::testing::write_file(java / (".java-record-" + maker + ".17"), json::dump(json::to_json(installed[0])));
      if (c.left == Left::KilledWithStash)
        torv::testing::write_file(java / (".java-stash-" + gone + ".17") / runtime_name / "bin/java", "older");
    }
    switch (c.bin_java) {
      case BinJava::AsInstalled:
        break;
      case BinJava::ExitsOne:
        torv::testing::write_file(bin_java, "#!/bin/sh\nexit 1\n");
        break;
      case BinJava::NotAProgram:
        torv::testing::write_file(bin_java, "not a program\n");
        break;
      case BinJava::NeverAnswers:
        torv::testing::write_file(bin_java, "#!/bin/sh\nexec sleep 2147483647\n");
        break;
      case BinJava::Gone:
        fs::remove(bin_java);
        break;
    }
    if (fs::exists(bin_java)) fs::permissions(bin_java, fs::perms::owner_all);

    if (!c.locks_across_processes) os::set_flock_call(flock_unsupported);
    const std::optional<std::size_t> settled = c.next();
    os::set_flock_call(nullptr);

    const auto now = rows();
    if (!c.locks_across_processes) {
      EXPECT_EQ(settled, std::optional<std::size_t>(0));
      EXPECT_TRUE(now.empty());
      EXPECT_EQ(entries_of(java), (std::vector<std::string>{".java-record-" + gone + ".17", runtime_name}));
      continue;
    }
    if (settled) {
      EXPECT_EQ(*settled, 1u);
    }
    if (c.bin_java == BinJava::Gone) {
      EXPECT_TRUE(now.empty());
      EXPECT_TRUE(entries_of(java).empty()) << entries_of(java).front();
      EXPECT_TRUE(log.has(fmt::format("Removed Java 17 at {}, left unrecorded without its bin/java ({})",
                                      (java / runtime_name).string(),
                                      c.left == Left::KilledAfterTheRow ? "its row removed" : "no row named it")))
          << log.text();
      continue;
    }
    EXPECT_EQ(now.size(), 1u);
    if (now.size() != 1) continue;
    if (!recorded_id.empty()) {
      EXPECT_EQ(now[0].id, recorded_id);
    }
    EXPECT_EQ(now[0].major_version, 17u);
    EXPECT_EQ(now[0].full_version, "17.0.9+9");
    EXPECT_EQ(now[0].install_path, (java / runtime_name).string());
    EXPECT_EQ(now[0].java_executable, bin_java.string());
    EXPECT_EQ(entries_of(java), std::vector<std::string>{runtime_name});
    if (c.java_options) {
      // The launch's own check of the runtime runs it as the game would be run.
      preflight::PreflightOptions checks;
      checks.volume_query = [](const fs::path&) {
        return Result<preflight::VolumeSpace>(preflight::VolumeSpace{8ULL << 30, 8ULL << 30, 4096});
      };
      const auto report =
          preflight::run_launch_preflight(bin_java, app->data_dir(), "1.20.1", app->state().http, checks);
      EXPECT_TRUE(report.blockers.empty()) << report.blockers.front().raw;
    }
  }
}

// A record's key is read back from its name as the name carries it, and the start's settle finds
// the record by that key as it is: a key that had to be shortened, shortened again, would find no
// record, which would then stay for good. Such a key names no major, so its record tells of
// nothing and goes; the runtime beside it and its row stay as they are.
TEST_F(Java, ARecordWhoseKeyWasShortenedIsSettledAtTheStart) {
  const fs::path java = app->data_dir() / "java";
  ASSERT_EQ(app->call("install_java", R"({"majorVersion":17})").substr(0, 3), "ok:");
  auto rows = [&] {
    return *app->state().db->with([](state::Connection& c) { return jre::select_java_installations(c); });
  };
  const auto installed = rows();
  ASSERT_EQ(installed.size(), 1u);
  // The record a swap of a 200-byte key names, left by a process that is gone.
  constexpr os::SwapNames kRecorded{".unpack-", ".java-stash-", {}, ".java-record-"};
  const std::string self = os::own_owner_tag();
  std::string record = os::plan_folder_swap(java / "x", kRecorded, std::string(200, '7')).record.filename().string();
  record.replace(record.find(self), self.size(),
                 torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000");
  torv::testing::write_file(java / record, json::dump(json::to_json(installed[0])));
  ASSERT_EQ(entries_of(java), (std::vector<std::string>{record, "jdk-17.0.9+9"}));

  EXPECT_EQ(jre::settle_unrecorded_java(*app->state().db, java, jre::java_install_locks(app->data_dir())), 0u);
  EXPECT_EQ(entries_of(java), std::vector<std::string>{"jdk-17.0.9+9"});
  const auto now = rows();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, installed[0].id);
}

TEST(JavaRules, FindPicksTheSmallestSufficientMajor) {
  auto conn = state::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE java_installation (id TEXT PRIMARY KEY, major_version INTEGER NOT NULL, full_version TEXT NOT NULL,"
      " vendor TEXT NOT NULL, arch TEXT NOT NULL, os TEXT NOT NULL, install_path TEXT NOT NULL UNIQUE,"
      " java_executable TEXT NOT NULL, installed_at INTEGER NOT NULL DEFAULT (unixepoch()));"
      "INSERT INTO java_installation VALUES ('a',25,'25','adoptium','x64','linux','/a','/a/bin/java',0);"
      "INSERT INTO java_installation VALUES ('b',17,'17','adoptium','x64','linux','/b','/b/bin/java',0);"
      "INSERT INTO java_installation VALUES ('c',21,'21','adoptium','x64','linux','/c','/c/bin/java',0);"));
  struct Case {
    std::uint32_t major;
    const char* id;
  };
  for (auto c : {Case{8, "b"}, Case{17, "b"}, Case{18, "c"}, Case{21, "c"}, Case{25, "a"}, Case{26, nullptr}}) {
    auto r = jre::find_java_installation(*conn, c.major);
    ASSERT_TRUE(r);
    if (c.id)
      EXPECT_EQ((*r)->id, c.id) << c.major;
    else
      EXPECT_FALSE(*r);
  }
  EXPECT_EQ(jre::required_java_major("1.21.1"), 21u);
  EXPECT_EQ(jre::required_java_major("1.20.4"), 17u);
  EXPECT_EQ(jre::required_java_major("1.20.5"), 21u);
  EXPECT_EQ(jre::required_java_major("1.16.5"), 8u);
  EXPECT_EQ(jre::required_java_major("26.1"), 25u);
  EXPECT_EQ(jre::parse_java_version_output("openjdk version \"1.8.0_392\""), 8u);
  EXPECT_EQ(jre::parse_java_version_output("openjdk version \"21.0.3\" 2024"), 21u);
  EXPECT_FALSE(jre::parse_java_version_output("no version here"));
}
