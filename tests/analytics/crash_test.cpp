// The crash-report client against the fake crash service: launch failures, key rules and the
// reports that fatal errors leave for the next start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "core/analytics/crash_reporting.hpp"
#include "core/launch/events.hpp"
#include "core/launch/watcher.hpp"
#include "core/log/censor.hpp"
#include "core/runtime/event_sink.hpp"
#include "tests/fakes/crash/fake_crash.hpp"
#include "tests/support/temp_dir.hpp"

namespace analytics = torv::analytics;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torv::fakes::FakeCrashService;

namespace {

bool wait_for_reports(const FakeCrashService& fake, std::size_t n) {
  for (int i = 0; i < 1000; ++i) {
    if (fake.reports().size() >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A handler installed after ours that calls the one before it as a plain function and returns,
// as the web engine's does.
struct sigaction g_before_chain {};
void chaining_handler(int sig, siginfo_t* info, void* context) {
  if (g_before_chain.sa_flags & SA_SIGINFO) {
    g_before_chain.sa_sigaction(sig, info, context);
  } else if (g_before_chain.sa_handler != SIG_DFL && g_before_chain.sa_handler != SIG_IGN) {
    g_before_chain.sa_handler(sig);
  }
}

struct CrashFixture : ::testing::Test {
  FakeCrashService fake;
  torv::testing::TempDir dir;
  const fs::path spool = dir.path() / "crash-spool";
  void SetUp() override { fake.start(); }

  // A start of a run about to die, in a forked child: an unreachable service, so it only spools.
  auto start_dying_run() const {
    analytics::CrashOptions o;
    o.spool_dir = spool;
    return analytics::start_crash_reporting(std::string("http://") + FakeCrashService::kPublicKey + "@127.0.0.1:1/4242",
                                            "torv-app@9.9.9", torv::log::censor_log_line, o);
  }
  std::vector<fs::path> spooled() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(spool)) files.push_back(e.path());
    return files;
  }
};

// The dying start is a fork of this process (gtest's default death-test style), made while this
// process runs one thread: a fork copies only the forking thread, so a lock another thread held at
// that moment (the fake service's threads, the sanitizers' allocator) would stay held in the child
// for ever. The fake service starts once the child is gone.
struct FatalCrashFixture : CrashFixture {
  void SetUp() override {}
};

TEST_F(CrashFixture, LaunchFailuresArriveWithOnlyTheirOwnTagsAndExtra) {
  auto client = analytics::start_crash_reporting(fake.dsn(), analytics::kReleaseName, torv::log::censor_log_line);
  ASSERT_TRUE(client->active());
  torv::runtime::RecordingEventSink events;
  torv::launch::Reporter reporter{&events, client.get()};
  // The watcher's failure for a game that exited with an error, its raw text holding a token.
  auto exited = torv::launch::minecraft_exited_error("exit code: 1 accessToken=abc.def.ghi");
  torv::launch::emit_launch_error(reporter, exited);
  torv::preflight::FriendlyError other{"java_missing", "No Java", "Why", "Fix", std::nullopt, "plain"};
  torv::launch::emit_launch_error(reporter, other);
  client->close(5s);
  ASSERT_TRUE(wait_for_reports(fake, 2));
  auto reports = fake.reports();
  ASSERT_EQ(reports.size(), 2u);
  const auto& a = reports[0].body;
  EXPECT_EQ(reports[0].key, FakeCrashService::kPublicKey);
  EXPECT_EQ(a["release"], analytics::kReleaseName);
  EXPECT_EQ(a["level"], "error");
  EXPECT_EQ(a["message"], "Minecraft closed with an error");
  EXPECT_EQ(a["tags"], nlohmann::json({{"torv.source", "launch_error"}, {"torv.error_code", "minecraft_exited"}}));
  EXPECT_EQ(a["extra"]["title"], exited.title);
  EXPECT_EQ(a["extra"]["explanation"], exited.explanation);
  EXPECT_EQ(a["extra"]["remediation"], exited.remediation);
  EXPECT_EQ(a["extra"]["raw"].get<std::string>().find("abc.def.ghi"), std::string::npos) << a["extra"]["raw"];
  EXPECT_GT(a["time"].get<std::int64_t>(), 1'600'000'000);
  EXPECT_EQ(a["system"]["os"], "Linux");
  const auto& b = reports[1].body;
  EXPECT_EQ(b["message"], "No Java");
  EXPECT_EQ(b["tags"]["torv.error_code"], "java_missing");
  EXPECT_EQ(b["extra"],
            nlohmann::json({{"title", "No Java"}, {"explanation", "Why"}, {"remediation", "Fix"}, {"raw", "plain"}}));
  // Tags and extra data keep their order in the body.
  EXPECT_EQ(
      analytics::crash_report_body({"error", "m", {{"b", "1"}, {"a", "2"}}, {{"z", "x"}}, 5}, "r",
                                   torv::log::censor_log_line)
          .rfind(R"({"release":"r","level":"error","message":"m","tags":{"b":"1","a":"2"},"extra":{"z":"x"},"time":5,)",
                 0),
      0u);
}

TEST_F(CrashFixture, InvalidKeysSendNothing) {
  const std::string key = FakeCrashService::kPublicKey;
  const std::string port = std::to_string(fake.server().port());
  for (const std::string& dsn : {std::string(""), std::string("nonsense"),
                                 "http://" + key + "@example.com:" + port + "/4242",  // clear text off this machine
                                 "ftp://" + key + "@127.0.0.1:" + port + "/4242"}) {
    auto client = analytics::start_crash_reporting(dsn, analytics::kReleaseName, torv::log::censor_log_line);
    EXPECT_FALSE(client->active()) << dsn;
    client->capture_launch_error({"minecraft_exited", "t", "e", "r", "raw"});
    client->close(1s);
  }
  for (const std::string& dsn : {"http://" + key + "@127.0.0.1:9/1", "http://" + key + "@localhost/1",
                                 "http://" + key + "@[::1]:80/1", "https://" + key + "@example.com/1"})
    EXPECT_TRUE(analytics::parse_dsn(dsn)) << dsn;
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fake.reports().empty());
}

// "http://<key>@[::1]@<host>/<project>" looked like a key for this machine to a reader that took
// the brackets for the host; the report made from it went to <host> in the clear. 127.0.0.2 stands
// for that other host here.
TEST(CrashKeys, AKeyThatOnlyLooksLikeThisMachineSendsNothing) {
  FakeCrashService elsewhere("127.0.0.2");
  elsewhere.start();
  const std::string dsn = std::string("http://") + FakeCrashService::kPublicKey +
                          "@[::1]@127.0.0.2:" + std::to_string(elsewhere.server().port()) + "/" +
                          FakeCrashService::kProjectId;
  auto client = analytics::start_crash_reporting(dsn, analytics::kReleaseName, torv::log::censor_log_line);
  EXPECT_FALSE(client->active());
  client->capture_launch_error({"minecraft_exited", "t", "e", "r", "raw"});
  client->close(5s);
  EXPECT_TRUE(elsewhere.reports().empty());
  EXPECT_TRUE(elsewhere.server().requests().empty());

  // Named plainly, that host is refused as well: plain http goes only to 127.0.0.1, localhost or [::1].
  EXPECT_FALSE(analytics::parse_dsn(elsewhere.dsn()));
}

TEST_F(FatalCrashFixture, FatalSignalIsSpooledAndSentByTheNextStart) {
  // The child shares the spool folder's path, and this process never installs the handlers itself.
  EXPECT_EXIT(
      {
        auto client = start_dying_run();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto files = spooled();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".crash");
  fake.start();

  // The next start: a 500 keeps the file, a 2xx removes it.
  fake.script_statuses({500, 200});
  analytics::CrashOptions o;
  o.spool_dir = spool;
  o.catch_fatal_errors = false;
  analytics::start_crash_reporting(fake.dsn(), analytics::kReleaseName, torv::log::censor_log_line, o)->close(5s);
  ASSERT_TRUE(wait_for_reports(fake, 1));
  EXPECT_TRUE(fs::exists(files[0]));
  analytics::start_crash_reporting(fake.dsn(), analytics::kReleaseName, torv::log::censor_log_line, o)->close(5s);
  ASSERT_TRUE(wait_for_reports(fake, 2));
  EXPECT_FALSE(fs::exists(files[0]));

  auto body = fake.reports()[1].body;
  EXPECT_EQ(body["release"], "torv-app@9.9.9");  // the release of the run that died
  EXPECT_EQ(body["level"], "fatal");
  EXPECT_EQ(body["message"], "Fatal signal 11 (SIGSEGV)");
  EXPECT_EQ(body["tags"]["torv.source"], "fatal_error");
  EXPECT_EQ(body["extra"]["signal"], "11");
  EXPECT_FALSE(body["extra"]["backtrace"].get<std::string>().empty());
}

TEST_F(FatalCrashFixture, FatalSignalEndsTheProcessWhenAnotherHandlerCallsOurs) {
  EXPECT_EXIT(
      {
        auto client = start_dying_run();
        struct sigaction chain {};
        chain.sa_sigaction = chaining_handler;
        sigemptyset(&chain.sa_mask);
        chain.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(SIGSEGV, &chain, &g_before_chain);
        ::alarm(60);  // hang guard: a signal passed back and forth would never end the child
        std::raise(SIGSEGV);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto files = spooled();
  ASSERT_EQ(files.size(), 1u);
  auto report = analytics::read_spooled_report(files[0]);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->first.message, "Fatal signal 11 (SIGSEGV)");
}

}  // namespace
