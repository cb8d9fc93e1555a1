/*
 * Follows each line a launched process writes to the places it must reach: the bounded tail, the
 * live broadcast and the event sink. The client cases start a real Java process through a harness
 * that attaches the handlers before the start and drains the pipes before anything is checked; the
 * server case calls its handler directly. The remaining cases need no process and cover progress
 * events, failure reports, the choice of the newest crash report and the parsing of a memory
 * setting. Events are compared as JSON text, so key order and null fields are part of what is
 * fixed here.
 */
#include "core/launch/output.hpp"

#include <gtest/gtest.h>

#include "core/launch/events.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

// Owns everything the output handlers write to, so it has to outlive the client. The receiver is
// made from the broadcast declared above it, so those two members must keep their order, and it
// subscribes before a client starts so that the first lines are not missed.
struct ClientHarness {
  runtime::RecordingEventSink events;
  std::shared_ptr<log::LogBroadcast> live = std::make_shared<log::LogBroadcast>();
  std::unique_ptr<log::LogReceiver> rx = live->subscribe();
  log::LogTail tail = log::new_log_tail();
  log::FriendlyCodeSlot slot = log::new_friendly_code_slot();

  // Starts the fake client with the given mode and extra environment, waits for it.
  process::ExitStatus run_client(const torv::testing::JavaFixtures& fx, const fs::path& dir,
                                 std::vector<std::pair<std::string, std::string>> env) {
    process::Command cmd;
    cmd.program = fx.java.string();
    cmd.args = fx.client_args(fx.natives_dir());
    cmd.cwd = dir;
    env.emplace_back("TORV_FAKE_RECORD_DIR", dir.string());
    cmd.env.set = env;
    // Must come before spawn, because the handlers are part of the command. They hold a plain
    // pointer to the event sink.
    launch::attach_client_output(cmd, {{&events, nullptr}, live}, "profile-1", tail, slot);
    auto child = process::Child::spawn(cmd);
    EXPECT_TRUE(child) << child.error().display();
    auto outcome = child->wait();
    // The exit of the process does not mean its pipes are empty. Without this second wait the last
    // lines could still be on their way while a test counts them.
    child->wait_output();
    return outcome->status;
  }
  // Takes what is queued and stops at Empty. A result that is neither a line nor Empty is skipped,
  // and reading goes on.
  std::vector<log::LogLine> live_lines() {
    std::vector<log::LogLine> out;
    while (true) {
      auto r = rx->try_recv();
      if (auto* l = std::get_if<log::LogLine>(&r))
        out.push_back(*l);
      else if (std::holds_alternative<log::Empty>(r))
        break;
    }
    return out;
  }
};

}  // namespace

TEST(GameOutput, BothPipesReachTailLogAndLiveLinesWithOneLaunchError) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  torv::testing::TempDir dir;
  ClientHarness run;
  auto status = run.run_client(fx, dir.path(),
                               {{"TORV_FAKE_MODE", "fail-line"},
                                {"TORV_FAKE_FAIL_LINE_OUT", "java.lang.OutOfMemoryError: Java heap space"},
                                {"TORV_FAKE_BAD_UTF8", "1"}});
  EXPECT_EQ(status.text(), "exit code: 1");
  auto errors = run.events.named("launch-error");
  ASSERT_EQ(errors.size(), 1u);  // two known failures, one on each pipe: one report
  // The slot keeps the code of the reported failure for later use, and it has to be the same code
  // the event carried.
  auto code = run.slot->get();
  ASSERT_TRUE(code);
  EXPECT_NE(errors[0].payload.find("\"code\":\"" + *code + "\""), std::string::npos) << errors[0].payload;

  auto tail = run.tail->lines();
  ASSERT_FALSE(tail.empty());
  for (const auto& l : tail) EXPECT_TRUE(l.starts_with("[client] ")) << l;
  bool saw_glfw = false;
  for (const auto& l : tail) saw_glfw |= l.find("GLFW error 65542") != std::string::npos;
  EXPECT_TRUE(saw_glfw);  // stderr lines are client lines too
  auto live = run.live_lines();
  // One live line for each tail line. The tail marks its source with a text prefix, while live
  // lines carry it in fields and leave the text bare.
  ASSERT_EQ(live.size(), tail.size());
  for (const auto& l : live) {
    EXPECT_EQ(l.source, "client");
    EXPECT_EQ(l.instance_id, "profile-1");
    EXPECT_FALSE(l.line.starts_with("[client] "));
  }
  // If the tail holds 10 lines, 11 launch-log events are expected: the extra one comes from the
  // single failure report.
  size_t launch_logs = run.events.named("launch-log").size();
  EXPECT_EQ(launch_logs, tail.size() + 1);  // every line, plus "[error:code] raw"
}

TEST(GameOutput, TailKeepsTheLast500Lines) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  torv::testing::TempDir dir;
  ClientHarness run;
  auto status = run.run_client(fx, dir.path(), {{"TORV_FAKE_MODE", "flood:600"}});
  EXPECT_TRUE(status.success());
  auto tail = run.tail->lines();
  ASSERT_EQ(tail.size(), 500u);
  EXPECT_EQ(tail.back(), "[client] flood line 600") << tail.back();
  EXPECT_TRUE(run.events.named("launch-error").empty());
}

TEST(GameOutput, ServerLinesCarryTheirPrefixes) {
  runtime::RecordingEventSink events;
  auto live = std::make_shared<log::LogBroadcast>();
  auto rx = live->subscribe();
  auto tail = log::new_log_tail();
  // The final argument marks the pipe as stderr, which adds "[stderr] " to the line. One call then
  // yields two forms: tail and launch-log also get "[server] ", while server-log and the live line
  // do without it.
  auto handler = launch::server_output_handler({{&events, nullptr}, live}, "inst-1", tail, true);
  handler("Address already in use");
  EXPECT_EQ(tail->lines().front(), "[server] [stderr] Address already in use");
  EXPECT_EQ(events.named("server-log")[0].payload, R"({"line":"[stderr] Address already in use"})");
  EXPECT_EQ(events.named("launch-log")[0].payload, R"({"line":"[server] [stderr] Address already in use"})");
  auto r = rx->try_recv();
  ASSERT_TRUE(std::holds_alternative<log::LogLine>(r));
  EXPECT_EQ(std::get<log::LogLine>(r).source, "server");
  EXPECT_EQ(std::get<log::LogLine>(r).line, "[stderr] Address already in use");
  EXPECT_TRUE(events.named("launch-error").empty());  // server lines are never classified
}

TEST(LaunchEvents, ProgressThrottleAndFailurePath) {
  runtime::RecordingEventSink events;
  launch::Reporter r{&events, nullptr};
  // With a step of 32 and 100 items, reports come at 1, 32, 64, 96 and 100: the first, each
  // multiple and the last. The final one matters because 100 is not a multiple, and the display
  // would otherwise stop at 96.
  auto progress = launch::make_progress_reporter(r, "assets", "Downloading game assets", 32);
  for (std::uint64_t i = 1; i <= 100; ++i) progress(i, 100);
  std::vector<std::string> seen;
  for (const auto& e : events.named("launch-progress")) seen.push_back(e.payload);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], R"x({"step":"assets","detail":"Downloading game assets (1/100)","current":1,"total":100})x");
  EXPECT_NE(seen[3].find("(96/100)"), std::string::npos);
  EXPECT_NE(seen[4].find("(100/100)"), std::string::npos);
  events.clear();
  // A step of 0 turns throttling off, so all three calls are reported.
  auto every = launch::make_progress_reporter(r, "libraries", "Downloading libraries", 0);
  for (std::uint64_t i = 1; i <= 3; ++i) every(i, 3);
  EXPECT_EQ(events.named("launch-progress").size(), 3u);

  events.clear();
  // A step without counts writes null for both numbers instead of leaving the keys out, and it is
  // also logged as a line.
  launch::emit_launch_progress(r, "java", "Checking Java 17");
  EXPECT_EQ(events.named("launch-progress")[0].payload,
            R"({"step":"java","detail":"Checking Java 17","current":null,"total":null})");
  EXPECT_EQ(events.named("launch-log")[0].payload, R"({"line":"[java] Checking Java 17"})");

  events.clear();
  // Both functions report the failure and hand the message back unchanged; one wraps it in an
  // error, the other returns plain text. Hence two launch-error events below.
  EXPECT_EQ(launch::launch_failed(r, "Instance not found").display(), "Instance not found");
  EXPECT_EQ(launch::fail_launch(r, "something odd happened"), "something odd happened");
  auto errs = events.named("launch-error");
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_NE(errs[1].payload.find("\"code\":\"unknown\""), std::string::npos);
  EXPECT_NE(errs[1].payload.find("\"raw\":\"something odd happened\""), std::string::npos);
  EXPECT_EQ(events.named("launch-log").back().payload, R"({"line":"[error:unknown] something odd happened"})");
}

TEST(LaunchEvents, LatestCrashReport) {
  torv::testing::TempDir d;
  // A missing crash folder means no report, not an error.
  EXPECT_FALSE(launch::find_latest_crash_report(d.path(), 0));
  fs::path dir = d / ".minecraft/crash-reports";
  // Sets the modification time by hand, in Unix seconds, so the order of the reports does not
  // depend on how fast the test writes them.
  auto write_at = [&](const std::string& name, const std::string& text, std::int64_t unix) {
    torv::testing::write_file(dir / name, text);
    fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(
                                        std::chrono::system_clock::time_point(std::chrono::seconds(unix))));
  };
  write_at("old.txt", "Description: old\n", 1000);
  write_at("new.txt", "Description: Fake crash\n\njava.lang.IllegalStateException: boom\n", 2000);
  write_at("upper.TXT", "Description: ignored\n", 3000);
  // upper.TXT is newest at 3000 but is passed over, because the extension is matched by case. That
  // leaves new.txt at 2000.
  auto f = launch::find_latest_crash_report(d.path(), 1000);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path.filename(), "new.txt");
  EXPECT_EQ(f->summary.description, "Fake crash");
  // The time limit is inclusive: a report from 2000 counts for a limit of 2000 and no longer for
  // 2001.
  EXPECT_TRUE(launch::find_latest_crash_report(d.path(), 2000));
  EXPECT_FALSE(launch::find_latest_crash_report(d.path(), 2001));
  write_at("bad.txt", "Description: \xff\xfe", 2500);
  // An unreadable newest report ends the search with nothing; it does not fall back to new.txt.
  EXPECT_FALSE(launch::find_latest_crash_report(d.path(), 0));  // newest is not UTF-8
}

TEST(LaunchEvents, AllocatedRamParsing) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::uint32_t> out;
  };
  // An optional plus sign and then digits up to the end are accepted; blanks, units and a minus
  // sign are not. 4294967296 is 2^32, one more than the 32-bit result can hold, and is refused
  // instead of wrapping to 0.
  const Case cases[] = {
      {"+2048", 2048},      {"4096", 4096},     {" 2048", std::nullopt},      {"2048MB", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"4294967296", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(launch::parse_allocated_ram_mb(c.in), c.out) << c.in.value_or("<none>");
}
