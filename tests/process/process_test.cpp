/*
 * Runs real shells, cat and env through the process layer and checks what comes back: exit status,
 * output, environment, arguments and start errors. Most tests build a Command, spawn it, wait for
 * the exit and then for the output readers, and only then compare the gathered lines; the others
 * use the collecting run, which does all of that in one call. Line handlers run on reader threads,
 * so what they gather is locked or read after wait_output. Several scripts end in a long sleep, so
 * that only a kill, a stop request or a time limit can end them.
 */
#include "core/process/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace torv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lines of one stream, gathered from its reader thread.
struct LineLog {
  // The reader thread appends while a test may be polling, so tests read through snapshot, which
  // copies under the lock. The handler holds this object's address, so the log is declared before
  // the child and outlives its reader.
  std::mutex mutex;
  std::vector<std::string> lines;
  LineHandler handler() {
    return [this](std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The script goes through a shell, so quoting and expansion apply to it. Scripts that write exec
// sleep replace the shell with the sleep: the child's pid is then the sleep itself, and killing it
// leaves no other process holding the pipes.
Command sh(std::string script) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// Signal 0 sends nothing and only asks whether the pid can be signalled. Any error but ESRCH, such
// as a missing permission, still means that it exists. A dead child that nobody has reaped also
// counts as existing, so false proves the reaping too.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(ExitStatus, TextsForExitCodesAndSignals) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
    std::string text;
  } cases[] = {
      {"exit 0", 0, std::nullopt, "exit code: 0"},
      {"exit 1", 1, std::nullopt, "exit code: 1"},
      {"exit 3", 3, std::nullopt, "exit code: 3"},
      {"exit 255", 255, std::nullopt, "exit code: 255"},
      {"kill -TERM $$", std::nullopt, SIGTERM, "signal: 15"},
      {"kill -KILL $$", std::nullopt, SIGKILL, "signal: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto out = run(sh(c.script));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->status.code, c.code);
    EXPECT_EQ(out->status.signal, c.signal);
    EXPECT_EQ(out->status.text(), c.text);
    // For the signal rows code is empty, and an empty optional does not equal 0, so death by a
    // signal must not count as success.
    EXPECT_EQ(out->status.success(), c.code == 0);
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->stopped);
  }
}

TEST(Spawn, BothPipesStreamLineByLineWithLossyUtf8) {
  // With a limit of 4, abcdefghij arrives as abcd, efgh and ij, while abcd, which fits exactly, is
  // not followed by an empty piece. A line break at the very end of a stream adds no empty line
  // either. A lone \303 before a line break becomes one replacement character and does not swallow
  // the break.
  struct Case {
    std::string name;
    std::string script;
    std::size_t max_line;
    std::vector<std::string> out;
    std::vector<std::string> err;
  } cases[] = {
      {"line ends, empty lines and a last line without a break",
       R"(printf 'a\nb\r\n\nlast'; printf 'e1\n\ne3\r\n' >&2)",
       1 << 20,
       {"a", "b", "", "last"},
       {"e1", "", "e3"}},
      {"invalid bytes are replaced and reading goes on",
       R"(printf 'ok \377\376 x\n\303\nafter\n'; printf '\200err\nmore\n' >&2)",
       1 << 20,
       {"ok \xEF\xBF\xBD\xEF\xBF\xBD x", "\xEF\xBF\xBD", "after"},
       {"\xEF\xBF\xBD"
        "err",
        "more"}},
      {"valid multi-byte text is kept",
       "printf 'gr\\303\\274n \\342\\234\\223\\n'",
       1 << 20,
       {"gr\xC3\xBCn \xE2\x9C\x93"},
       {}},
      {"over-long lines come in pieces",
       "printf 'abcd\\nabcdefghij\\nxy\\n'",
       4,
       {"abcd", "abcd", "efgh", "ij", "xy"},
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineLog out, err;
    Command cmd = sh(c.script);
    cmd.max_line_bytes = c.max_line;
    cmd.stdout_handling = OutputHandling::lines(out.handler());
    cmd.stderr_handling = OutputHandling::lines(err.handler());
    auto child = Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().display();
    auto waited = child->wait();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->end, WaitOutcome::End::Exited);
    // The process may be gone while its last lines are still in the pipe; a snapshot taken before
    // this returns could be short.
    EXPECT_TRUE(child->wait_output());
    EXPECT_EQ(out.snapshot(), c.out);
    EXPECT_EQ(err.snapshot(), c.err);
  }
}

TEST(Spawn, FloodOnBothStreamsIsDrainedWithoutStalling) {
  // 100,000 lines on standard error first: far more than a pipe holds, so a reader that took
  // the streams one after the other would wait forever on standard output.
  LineLog out;
  // The counter is atomic, but last_err is a plain string that the reader thread writes. It may be
  // read only after wait_output has returned.
  std::atomic<int> err_count{0};
  std::string last_err;
  Command cmd = sh("seq 1 100000 >&2; seq 1 100000");
  cmd.stdout_handling = OutputHandling::lines(out.handler());
  cmd.stderr_handling = OutputHandling::lines([&](std::string line) {
    ++err_count;
    last_err = std::move(line);
  });
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child);
  WaitOptions opts;
  opts.timeout = 120s;  // a safety net for a stall, not a timing claim
  auto waited = child->wait(opts);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->end, WaitOutcome::End::Exited);
  EXPECT_TRUE(waited->status.success());
  ASSERT_TRUE(child->wait_output());
  auto lines = out.snapshot();
  ASSERT_EQ(lines.size(), 100000u);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines[49999], "50000");
  EXPECT_EQ(lines.back(), "100000");
  EXPECT_EQ(err_count.load(), 100000);
  EXPECT_EQ(last_err, "100000");

  // The same through the collecting run, with a discarded stream drained as well.
  auto collected = run(sh("seq 1 100000 >&2; seq 1 100000"), opts);
  ASSERT_TRUE(collected);
  EXPECT_FALSE(collected->timed_out);
  EXPECT_EQ(std::count(collected->stdout_text.begin(), collected->stdout_text.end(), '\n'), 100000);
  EXPECT_EQ(collected->stderr_text, collected->stdout_text);

  // The shell gets to its last echo only when both floods have been taken. If the discarded stream
  // were left unread, the second seq would block on a full pipe and done would never appear.
  Command discarded = sh("seq 1 100000 >&2; seq 1 100000; echo done >&2");
  discarded.stdout_handling = OutputHandling::discard();
  LineLog err;
  discarded.stderr_handling = OutputHandling::lines(err.handler());
  auto child2 = Child::spawn(discarded);
  ASSERT_TRUE(child2);
  auto waited2 = child2->wait(opts);
  ASSERT_TRUE(waited2);
  EXPECT_EQ(waited2->end, WaitOutcome::End::Exited);
  child2->wait_output();
  EXPECT_EQ(err.snapshot().back(), "done");
}

TEST(Wait, StopRequestKillsTheChild) {
  runtime::CancellationToken stop;
  auto child = Child::spawn(sh("echo started; exec sleep 60"));
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.cancel();
  });
  WaitOptions opts;
  opts.stop = stop;
  opts.stop_poll = 5ms;
  auto waited = child->wait(opts);
  // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->end, WaitOutcome::End::Stopped);
  EXPECT_EQ(waited->status.signal, SIGKILL);
  EXPECT_EQ(waited->status.text(), "signal: 9");
  // The wait must have reaped the child as well as killed it, since a zombie would still be found
  // here.
  EXPECT_FALSE(process_exists(pid));
  // Waiting again reports the same end without blocking.
  auto again = child->try_wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, waited->status);
}

TEST(Wait, StopRequestAlsoEndsACollectingRun) {
  // The stop is sent once the child has printed (a marker file says so), so a slow start on a busy
  // machine cannot turn this into a test of an empty output.
  const auto marker = fs::temp_directory_path() / fmt::format("torv-stop-marker-{}", ::getpid());
  // A marker left by an earlier process with the same pid would set off the stop too early.
  fs::remove(marker);
  runtime::CancellationToken stop;
  std::thread stopper([&] {
    // Gives up after 6000 * 5 ms, about 30 seconds, and cancels all the same, so the run below
    // ends even if the marker never appears.
    for (int i = 0; i < 6000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(5ms);
    stop.cancel();
  });
  WaitOptions opts;
  opts.stop = stop;
  opts.stop_poll = 5ms;
  // The marker is created after the echo, so once it exists the text is already in the pipe. What
  // was printed before the kill must still be returned.
  auto out = run(sh(fmt::format("echo partial; : > '{}'; exec sleep 60", marker.string())), opts);
  stopper.join();
  fs::remove(marker);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->stopped);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->stdout_text, "partial\n");
}

TEST(Wait, TimeLimitKillsAndReportsTimedOut) {
  // Long enough for the shell to print on a busy machine; the kill is what is under test.
  auto out = run_capture("sh", {"-c", "echo before; echo err >&2; exec sleep 60"}, 1500ms);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->stopped);
  EXPECT_EQ(out->status.signal, SIGKILL);
  EXPECT_EQ(out->stdout_text, "before\n");
  EXPECT_EQ(out->stderr_text, "err\n");

  // The child exits at once but leaves a grandchild holding the pipes: the limit still holds.
  // The limit gives the shell time to print on a busy machine; the grandchild outlasts it by far.
  auto held = run_capture("sh", {"-c", "sleep 20 & echo gone"}, 1500ms);
  // The background sleep inherited both output pipes, so they stay open for 20 seconds after the
  // shell has exited. The time limit therefore has to cover the collecting of output as well as
  // the wait for the exit, and the text read so far is kept.
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->timed_out);
  EXPECT_EQ(held->stdout_text, "gone\n");
}

TEST(Wait, KillReachesTheWholeProcessGroup) {
  LineLog out;
  Command cmd = sh("sleep 60 & echo $!; wait");
  // Lets the kill reach the whole group. Otherwise the background sleep would survive its shell
  // and hold the output pipe open, and the wait for the reader below would run out.
  cmd.new_process_group = true;
  cmd.stdout_handling = OutputHandling::lines(out.handler());
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child);
  // Wait for the grandchild's pid.
  for (int i = 0; i < 1000 && out.snapshot().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(out.snapshot().empty());
  pid_t grandchild = std::stoi(out.snapshot().front());
  auto st = child->kill();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  // The grandchild was killed too, so the pipes close and the reader ends.
  EXPECT_TRUE(child->wait_output(30s));
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    // The grandchild is not ours to reap, so it may linger as a zombie until its new parent
    // collects it, and process_exists would still find it. The state letter follows the program
    // name in parentheses, as in "(sleep) Z"; an empty text means the entry is gone.
    std::string stat = testing::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
}

TEST(Child, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = Child::spawn(sh("exec sleep 60"));
    ASSERT_TRUE(child);
    pid = child->pid();
    // A child that is still running gives no status. Leaving the scope then destroys it without a
    // wait or a kill from the test.
    EXPECT_FALSE(child->try_wait());
  }
  EXPECT_FALSE(process_exists(pid));
}

TEST(Spawn, OnlyTheStandardDescriptorsReachTheChild) {
  // Descriptors the launcher holds without close-on-exec, as other code may leave them.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  // F_DUPFD returns the lowest free descriptor from 100 up, and the copy has no close-on-exec
  // flag. The high number would expose a clean-up that closes only the first few descriptors.
  int high = ::fcntl(leaky[0], F_DUPFD, 100);
  ASSERT_GE(high, 100);

  for (bool stdin_pipe : {false, true}) {
    SCOPED_TRACE(stdin_pipe ? "stdin pipe" : "stdin null");
    Command cmd;
    cmd.program = "cat";  // blocks on its input and opens nothing else
    cmd.stdin_pipe = stdin_pipe;
    // Replaces the whole Command, with its input setting back at the default. cat would not do
    // here: reading from /dev/null it meets the end of input at once and exits before its
    // descriptors can be listed.
    if (!stdin_pipe) cmd = sh("exec sleep 60");
    auto child = Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().display();
    fs::path dir = "/proc/" + std::to_string(child->pid()) + "/fd";
    // The program may still hold a file of its own start-up (a locale archive) for a moment;
    // an inherited descriptor would stay for good.
    std::set<std::string> fds;
    // Looks again for up to 400 * 5 ms, about two seconds, until exactly three descriptors are
    // left. If that never happens, the last listing is compared and shows the extra ones.
    for (int i = 0; i < 400; ++i) {
      fds.clear();
      for (const auto& e : fs::directory_iterator(dir)) fds.insert(e.path().filename().string());
      if (fds.size() == 3) break;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    std::string in = fs::read_symlink(dir / "0").string();
    EXPECT_TRUE(fs::read_symlink(dir / "1").string().starts_with("pipe:"));
    EXPECT_TRUE(fs::read_symlink(dir / "2").string().starts_with("pipe:"));
    if (stdin_pipe) {
      EXPECT_TRUE(in.starts_with("pipe:")) << in;
      // The end of input is what lets cat finish. In the other round the sleep is left to the
      // child's destructor.
      child->close_stdin();
      auto waited = child->wait();
      ASSERT_TRUE(waited);
      EXPECT_TRUE(waited->status.success());
    } else {
      EXPECT_EQ(in, "/dev/null");
    }
  }
  ::close(leaky[0]);
  ::close(leaky[1]);
  ::close(high);
}

TEST(Spawn, StdinPipeCarriesConsoleInput) {
  LineLog out;
  Command cmd;
  cmd.program = "cat";
  cmd.stdin_pipe = true;
  cmd.stdout_handling = OutputHandling::lines(out.handler());
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_stdin("say hello\n"));
  ASSERT_TRUE(child->write_stdin("stop\n"));
  // cat reads until the end of its input, so without this the wait below would never return.
  child->close_stdin();
  auto waited = child->wait();
  ASSERT_TRUE(waited);
  EXPECT_TRUE(waited->status.success());
  child->wait_output();
  EXPECT_EQ(out.snapshot(), (std::vector<std::string>{"say hello", "stop"}));
  // Writing after the input was closed is an error value.
  EXPECT_FALSE(child->write_stdin("late\n"));
}

TEST(Spawn, TakenInputWritesForItsNewOwnerAndTheEndOfOutputIsAnnounced) {
  LineLog out;
  Command cmd;
  cmd.program = "cat";
  cmd.stdin_pipe = true;
  auto on_line = out.handler();
  // The end notice comes after the stream's last line, also an unterminated one.
  cmd.stdout_handling = OutputHandling::lines(on_line, [on_line] { on_line("<end>"); });
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child);
  auto writer = child->take_stdin();
  ASSERT_TRUE(writer);
  // The input has a single owner. Once taken, a second take gives nothing and the child's own
  // write_stdin fails, while the writer goes on working until it is closed.
  EXPECT_FALSE(child->take_stdin());
  EXPECT_FALSE(child->write_stdin("to the child\n"));
  ASSERT_TRUE(writer->write_all("a\nb", 1s));
  writer->close();
  EXPECT_FALSE(writer->write_all("late\n", 1s));
  ASSERT_TRUE(child->wait());
  child->wait_output();
  EXPECT_EQ(out.snapshot(), (std::vector<std::string>{"a", "b", "<end>"}));
}

TEST(Spawn, WritingToAChildThatStoppedReadingIsAnErrorNotASignal) {
  Command cmd = sh("exec 0<&-; echo closed; exec sleep 60");
  cmd.stdin_pipe = true;
  LineLog out;
  cmd.stdout_handling = OutputHandling::lines(out.handler());
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child);
  // The shell prints only after it has closed its input, so from the first line on the pipe has no
  // reader. The child stays alive in its sleep, so the error comes from the closed pipe and not
  // from an exit.
  for (int i = 0; i < 1000 && out.snapshot().empty(); ++i) std::this_thread::sleep_for(5ms);
  auto written = child->write_stdin(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Broken pipe (os error 32)");
  // Still here: the launcher did not die of SIGPIPE.
  EXPECT_TRUE(child->kill());
}

TEST(Spawn, EnvironmentRemovalReplacementAndOrder) {
  ::setenv("_JAVA_OPTIONS", "-Xmx1m", 1);
  ::setenv("TORV_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("TORV_PROCESS_TEST_DROP", "dropped", 1);

  auto env_of = [](Environment env) {
    Command cmd;
    // An absolute path, so the program is found even in the round whose environment has no PATH.
    cmd.program = "/usr/bin/env";
    cmd.env = std::move(env);
    auto out = run(cmd);
    EXPECT_TRUE(out);
    std::vector<std::string> lines;
    std::istringstream in(out ? out->stdout_text : "");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  auto has = [](const std::vector<std::string>& lines, const std::string& entry) {
    return std::find(lines.begin(), lines.end(), entry) != lines.end();
  };
  // Counts the entries because an environment block can hold the same name twice; a search for one
  // entry would not notice a stale duplicate beside it.
  auto named = [](const std::vector<std::string>& lines, const std::string& name) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(name + "="); });
  };

  Environment minus;
  minus.remove = {"_JAVA_OPTIONS", "TORV_PROCESS_TEST_DROP"};
  // TORV_A is set twice, and the later value must win with a single entry left.
  minus.set = {{"TORV_A", "1"}, {"TORV_B", "b"}, {"TORV_A", "2"}};
  auto lines = env_of(minus);
  EXPECT_EQ(named(lines, "_JAVA_OPTIONS"), 0);
  EXPECT_EQ(named(lines, "TORV_PROCESS_TEST_DROP"), 0);
  EXPECT_TRUE(has(lines, "TORV_PROCESS_TEST_KEEP=kept"));
  EXPECT_EQ(named(lines, "TORV_A"), 1);
  EXPECT_TRUE(has(lines, "TORV_A=2"));
  EXPECT_TRUE(has(lines, "TORV_B=b"));
  EXPECT_TRUE(has(lines, "PATH=" + std::string(std::getenv("PATH"))));

  // A removed name set again comes back with the new value.
  Environment back;
  back.remove = {"_JAVA_OPTIONS"};
  back.set = {{"_JAVA_OPTIONS", "-Dmine=1"}};
  lines = env_of(back);
  EXPECT_EQ(named(lines, "_JAVA_OPTIONS"), 1);
  EXPECT_TRUE(has(lines, "_JAVA_OPTIONS=-Dmine=1"));

  // A full replacement: exactly the given pairs.
  lines = env_of(Environment::exactly({{"ONLY", "1"}, {"SECOND", "two words"}}));
  EXPECT_EQ(lines, (std::vector<std::string>{"ONLY=1", "SECOND=two words"}));

  ::unsetenv("_JAVA_OPTIONS");
  ::unsetenv("TORV_PROCESS_TEST_KEEP");
  ::unsetenv("TORV_PROCESS_TEST_DROP");
}

TEST(Spawn, ArgumentsArriveUnchangedAndTheWorkingDirectoryIsSet) {
  testing::TempDir dir;
  Command cmd;
  cmd.program = "/bin/sh";
  // Each argument is passed as is: no shell ever sees the ones after the script.
  cmd.args = {"-c", "pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", "sh", "two words", "", "$HOME", "a;b|c",
              "*"};
  cmd.cwd = dir.path();
  // The sh after the script becomes $0, so "$@" starts at the argument with the space. The
  // expected directory is made canonical because pwd may print the resolved path when the
  // temporary directory lies behind a symbolic link.
  auto out = run(cmd);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, fs::canonical(dir.path()).string() + "\n[two words]\n[]\n[$HOME]\n[a;b|c]\n[*]\n");
}

TEST(Spawn, StartFailuresAreErrorValues) {
  testing::TempDir dir;
  fs::path not_executable = dir / "data.txt";
  testing::write_file(not_executable, "not a program\n");
  // Without any execute bit the start is refused even for root.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  // The row with the zero byte gives its length explicitly, as the literal would otherwise end at
  // a. Program arguments are C strings, so such a value would reach the child cut short; it has to
  // be refused instead.
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::optional<fs::path> cwd;
    std::string message;
  } cases[] = {
      {"/nonexistent/torv-program", {}, std::nullopt, "No such file or directory (os error 2)"},
      {"torv-no-such-program-anywhere", {}, std::nullopt, "No such file or directory (os error 2)"},
      {"/bin/true", {}, fs::path("/nonexistent/torv-dir"), "No such file or directory (os error 2)"},
      {not_executable.string(), {}, std::nullopt, "Permission denied (os error 13)"},
      {"/bin/echo", {std::string("a\0b", 3)}, std::nullopt, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Command cmd;
    cmd.program = c.program;
    cmd.args = c.args;
    cmd.cwd = c.cwd;
    auto child = Child::spawn(cmd);
    // The failure must come from spawn itself, not as a child that started and then exited with an
    // error code. A missing working directory gives the same message as a missing program.
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(child.error().message(), c.message);
  }
}

TEST(RunCapture, CollectsBothOutputsAndTheExitStatus) {
  auto out = run_capture("sh", {"-c", "printf out; printf 'err \\377' >&2; exit 3"}, 30s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "out");
  EXPECT_EQ(out->stderr_text, "err \xEF\xBF\xBD");
  EXPECT_EQ(out->status.text(), "exit code: 3");
  EXPECT_FALSE(out->timed_out);
}

TEST(Wait, ConcurrentWaitAndKillAgreeOnOneStatus) {
  auto child = Child::spawn(sh("exec sleep 60"));
  ASSERT_TRUE(child);
  // Written by the waiting thread and read only after the join, so it needs no lock.
  std::optional<ExitStatus> from_wait;
  std::thread waiter([&] {
    auto w = child->wait();
    if (w) from_wait = w->status;
  });
  // Gives the other thread time to block in wait, though the result must be the same in either
  // order. The system hands out an exit status once, so whichever call reaps the child has to
  // share it with the other.
  std::this_thread::sleep_for(20ms);
  auto killed = child->kill();
  waiter.join();
  ASSERT_TRUE(killed);
  ASSERT_TRUE(from_wait);
  EXPECT_EQ(*from_wait, *killed);
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(Environment, BuildFromABase) {
  std::string a = "A=1", b = "B=2", c = "C=3";
  char* base[] = {a.data(), b.data(), c.data(), nullptr};
  Environment env;
  env.remove = {"B"};
  env.set = {{"C", "x"}, {"D", "4"}, {"C", "y"}};
  // What is left of the base comes first, then the set pairs. C from the base gives way to the set
  // value, and of its two settings only the later one stays, in its own place, which is why D
  // comes before C.
  EXPECT_EQ(env.build(base), (std::vector<std::string>{"A=1", "D=4", "C=y"}));
  EXPECT_EQ(Environment::exactly({{"Z", "9"}}).build(base), (std::vector<std::string>{"Z=9"}));

  // What the program set for itself alone is not inherited; a child given the name explicitly
  // still gets it.
  keep_from_children({"A", "D"});
  EXPECT_EQ(Environment::inherited().build(base), (std::vector<std::string>{"B=2", "C=3"}));
  // A was held back from the base, while D is in the same list but was set explicitly and so
  // remains.
  EXPECT_EQ(env.build(base), (std::vector<std::string>{"D=4", "C=y"}));
  // The list belongs to the whole process, so it is emptied again; otherwise later tests would
  // start children without these names.
  keep_from_children({});
  EXPECT_EQ(Environment::inherited().build(base), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
}

}  // namespace
}  // namespace torv::process
