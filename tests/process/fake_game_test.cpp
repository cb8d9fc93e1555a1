// The fake game jars run through the process layer with a real Java: what launches, installer
// runs and test servers will do with them.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/process/process.hpp"
#include "core/util/hex.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::JavaFixtures;

// Lines of both streams, with a wait for a line that contains a text.
struct Lines {
  // Guards both vectors against the reader threads that push into them. It is not recursive, so
  // contains takes no lock of its own: wait_for calls it with the mutex held, and the tests call
  // it directly only after run_to_end has waited for the readers.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> out, err;

  // The handler keeps this object's address and a reference to one of its vectors, so the Lines
  // must outlive the child's readers. The tests declare it before the child, which makes it the
  // later one to be destroyed.
  LineHandler to(std::vector<std::string>& sink) {
    return [this, &sink](std::string line) {
      {
        std::lock_guard lock(mutex);
        sink.push_back(std::move(line));
      }
      cv.notify_all();
    };
  }
  bool contains(const std::vector<std::string>& sink, std::string_view text) {
    return std::any_of(sink.begin(), sink.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Checks the lines already gathered before it sleeps, so a line printed before the call is not
  // missed. It gives up with false after 60 seconds.
  bool wait_for(std::vector<std::string>& sink, std::string_view text) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 60s, [&] { return contains(sink, text); });
  }
};

// Without a Lines the output handling stays at the Command's default, which is what the installer
// tests want: they pass the command to run and read the collected texts. With one, each stream
// goes line by line into its own vector.
Command java_command(const JavaFixtures& fx, std::vector<std::string> args, const fs::path& cwd,
                     std::vector<std::pair<std::string, std::string>> env, Lines* lines = nullptr) {
  Command cmd;
  cmd.program = fx.java.string();
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  // A JVM takes extra options from these two variables and says so on standard error. Left in
  // place, a developer's own setting could change the run and break the exact comparison of the
  // failure text below.
  cmd.env.remove = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};
  cmd.env.set = std::move(env);
  if (lines) {
    cmd.stdout_handling = OutputHandling::lines(lines->to(lines->out));
    cmd.stderr_handling = OutputHandling::lines(lines->to(lines->err));
  }
  return cmd;
}

// The game arguments go last because java hands everything after the main class to the program
// unchanged. Placed earlier they would be read as options of java itself.
std::vector<std::string> client_args(const JavaFixtures& fx, const fs::path& natives,
                                     std::vector<std::string> game_args) {
  auto args = fx.client_args(natives);
  args.insert(args.end(), game_args.begin(), game_args.end());
  return args;
}

json read_json(const fs::path& p) { return json::parse(testing::read_file(p)); }

// The exit of the process does not mean its last lines have been delivered, so this also waits for
// the readers. Only after that may a test look into its Lines without the mutex. The two-minute
// limit turns a hung Java into a failed expectation on how the wait ended.
ExitStatus run_to_end(Child& child) {
  WaitOptions opts;
  opts.timeout = 120s;
  auto waited = child.wait(opts);
  EXPECT_TRUE(waited);
  EXPECT_EQ(waited->end, WaitOutcome::End::Exited);
  child.wait_output();
  return waited->status;
}

TEST(FakeClient, RecordsItsStartAndProvesClassPathAndNatives) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir game;
  fs::path natives = game / "natives";
  testing::write_file(natives / JavaFixtures::kNativeFileName, "native from the test\n");
  Lines lines;
  // The value with a space and the empty last one are there to show up any splitting, joining or
  // dropping of arguments on the way: the recorded argv is compared as a whole, with its order and
  // length.
  std::vector<std::string> game_args = {"--username", "Dev Player", "--version", "1.21.1", "--empty", ""};
  auto child = Child::spawn(java_command(fx, client_args(fx, natives, game_args), game.path(),
                                         {{"TORV_FAKE_MODE", "exit:0"}, {"TORV_TEST_VAR", "x y"}}, &lines));
  ASSERT_TRUE(child) << child.error().display();
  ExitStatus st = run_to_end(*child);
  EXPECT_EQ(st.text(), "exit code: 0");

  json rec = read_json(game / "client-record.json");
  EXPECT_EQ(rec["argv"], json(game_args));
  EXPECT_EQ(rec["env"]["TORV_TEST_VAR"], "x y");
  EXPECT_FALSE(rec["env"].contains("_JAVA_OPTIONS"));
  EXPECT_EQ(rec["library"], JavaFixtures::kLibraryMarker);
  EXPECT_EQ(rec["native"]["content"], "native from the test");
  EXPECT_EQ(rec["properties"]["java.library.path"], natives.string());
  EXPECT_EQ(rec["cwd"], game.path().string());
  EXPECT_TRUE(fs::exists(game / "logs" / "latest.log"));
  EXPECT_TRUE(lines.contains(lines.out, "Fake client starting"));
  EXPECT_TRUE(lines.contains(lines.err, "Fake client stderr ready"));
  EXPECT_TRUE(lines.contains(lines.out, "Fake client exiting with 0"));
}

TEST(FakeClient, BrokenClassPathOrNativesPathFailTheStart) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  // One part is broken per row, and the other must still be found. With the library jar missing,
  // the class path holds the client jar alone, the exit code is 11, the recorded library is null,
  // and the native path is still filled in.
  struct Case {
    std::string name;
    bool with_library;
    bool with_native;
    int code;
    std::string err_line;
  } cases[] = {
      {"library jar missing", false, true, 11, "Library class missing: net.torv.fake.lib.FakeLibrary"},
      {"native missing", true, false, 12, "Native library missing: libtorvfake.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir game;
    // The broken case points java.library.path at a directory that exists but is empty, so what
    // fails is the search for the file and not the path. For the fixture's own directory the
    // create call below changes nothing.
    fs::path natives = c.with_native ? fx.natives_dir() : game / "empty-natives";
    fs::create_directories(natives);
    std::vector<std::string> args = {
        "-Djava.library.path=" + natives.string(), "-cp",
        c.with_library ? fx.client_jar().string() + ":" + fx.library_jar().string() : fx.client_jar().string(),
        JavaFixtures::kClientMainClass};
    Lines lines;
    auto child = Child::spawn(java_command(fx, args, game.path(), {}, &lines));
    ASSERT_TRUE(child);
    EXPECT_EQ(run_to_end(*child).code, c.code);
    EXPECT_TRUE(lines.contains(lines.err, c.err_line));
    json rec = read_json(game / "client-record.json");
    // Indexing a mutable json object with an absent key yields null, so a record that leaves the
    // entry out counts the same as one that writes null. The record must exist in both cases, even
    // though the start failed.
    EXPECT_EQ(rec["library"].is_null(), !c.with_library);
    EXPECT_EQ(rec["native"]["path"].is_null(), !c.with_native);
  }
}

TEST(FakeClient, CrashWritesACrashReport) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir game;
  Lines lines;
  auto child = Child::spawn(java_command(fx, client_args(fx, fx.natives_dir(), {"--version", "1.21.1"}), game.path(),
                                         {{"TORV_FAKE_MODE", "crash"}}, &lines));
  ASSERT_TRUE(child);
  ExitStatus st = run_to_end(*child);
  EXPECT_FALSE(st.success());
  // The parent sees only the low eight bits of an exit value, so a Java exit with -1 would arrive
  // here as 255.
  EXPECT_EQ(st.code, 255);
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(game / "crash-reports")) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  std::string name = reports[0].filename().string();
  EXPECT_TRUE(name.starts_with("crash-") && name.ends_with("-client.txt")) << name;
  std::string text = testing::read_file(reports[0]);
  // The line breaks around the text pin it to a whole line of the report. The version line further
  // down has to carry the 1.21.1 that was passed as a game argument.
  EXPECT_NE(text.find("\nDescription: Fake crash requested\n"), std::string::npos);
  EXPECT_NE(text.find("\njava.lang.IllegalStateException: Fake client crashed on purpose\n"), std::string::npos);
  EXPECT_NE(text.find("\tMinecraft Version: 1.21.1\n"), std::string::npos);
  EXPECT_TRUE(lines.contains(lines.out, "Game crashed! Crash report saved to:"));
}

TEST(FakeClient, HangsUntilStopped) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir game;
  Lines lines;
  auto child = Child::spawn(
      java_command(fx, client_args(fx, fx.natives_dir(), {}), game.path(), {{"TORV_FAKE_MODE", "hang"}}, &lines));
  ASSERT_TRUE(child);
  // The stop must hit a client that is up and hanging. Stopping earlier would only show that a
  // starting JVM can be killed.
  ASSERT_TRUE(lines.wait_for(lines.out, "Fake client hanging until killed"));
  runtime::CancellationToken stop;
  // Cancelled before the wait begins, so wait has to notice a request that is already there. No
  // time limit is set, so the stop is the only thing that can end a client which hangs.
  stop.cancel();
  WaitOptions opts;
  opts.stop = stop;
  auto waited = child->wait(opts);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->end, WaitOutcome::End::Stopped);
  EXPECT_EQ(waited->status.text(), "signal: 9");
  EXPECT_TRUE(child->wait_output(30s));
}

TEST(FakeClient, BadBytesFailureLinesAndFloodsReachTheReaders) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir game;
  Lines lines;
  auto child = Child::spawn(java_command(fx, client_args(fx, fx.natives_dir(), {}), game.path(),
                                         {{"TORV_FAKE_MODE", "flood:501"},
                                          {"TORV_FAKE_BAD_UTF8", "1"},
                                          {"TORV_FAKE_FAIL_LINE_OUT", "Mod resolution failed: fake"},
                                          {"TORV_FAKE_FAIL_LINE_ERR", "GLFW error: no OpenGL"},
                                          {"TORV_FAKE_CRLF", "1"}},
                                         &lines));
  ASSERT_TRUE(child);
  EXPECT_TRUE(run_to_end(*child).success());
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The expected line has two
  // side by side and a third after a space, and the ordinary text around them survives.
  const std::string bad = "bad \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end";
  for (auto* sink : {&lines.out, &lines.err}) {
    EXPECT_NE(std::find(sink->begin(), sink->end(), bad), sink->end());
    for (const auto& l : *sink) EXPECT_FALSE(l.ends_with("\r")) << l;
  }
  EXPECT_NE(std::find(lines.out.begin(), lines.out.end(), "Mod resolution failed: fake"), lines.out.end());
  EXPECT_NE(std::find(lines.err.begin(), lines.err.end(), "GLFW error: no OpenGL"), lines.err.end());
  // Also guards the subtraction below, which is unsigned and would wrap on a shorter vector. With
  // 510 lines, for example, the last is at index 509 and the first flood line at 510 - 501 = 9,
  // whatever was printed before the flood.
  ASSERT_GE(lines.out.size(), 501u);
  EXPECT_EQ(lines.out.back(), "flood line 501");
  EXPECT_EQ(lines.out[lines.out.size() - 501], "flood line 1");

  // The failure mode prints the default known failure on standard error and exits 1.
  Lines fail_lines;
  auto failing = Child::spawn(java_command(fx, client_args(fx, fx.natives_dir(), {}), game.path(),
                                           {{"TORV_FAKE_MODE", "fail-line"}}, &fail_lines));
  ASSERT_TRUE(failing);
  EXPECT_EQ(run_to_end(*failing).code, 1);
  EXPECT_TRUE(fail_lines.contains(fail_lines.err, "GLFW error 65542: The driver does not appear to support OpenGL"));
}

TEST(FakeServer, PrintsReadyAndObeysConsoleCommands) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir dir;
  Lines lines;
  Command cmd = java_command(fx, {"-jar", fx.server_jar().string(), "nogui"}, dir.path(), {}, &lines);
  // Needed for the write_stdin calls below. Each command is sent only after the output shows that
  // the server is ready for it, and each ends with a line break because the console reads whole
  // lines.
  cmd.stdin_pipe = true;
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child);
  ASSERT_TRUE(lines.wait_for(lines.out, "Done (1.234s)! For help, type \"help\""));
  ASSERT_TRUE(child->write_stdin("say hello there\n"));
  ASSERT_TRUE(lines.wait_for(lines.out, "[Server] hello there"));
  ASSERT_TRUE(child->write_stdin("stop\n"));
  EXPECT_TRUE(run_to_end(*child).success());
  EXPECT_TRUE(lines.contains(lines.err, "Fake server stderr ready"));
  EXPECT_NE(testing::read_file(dir / "logs" / "latest.log").find("Stopping the server"), std::string::npos);
  // Java uses up -jar and the jar's path itself, so nogui is all the server gets to see.
  EXPECT_EQ(read_json(dir / "server-record.json")["argv"], json({"nogui"}));
}

// A digest is raw bytes and may contain zeros, so the view is built with the length that
// EVP_Digest reports: 20 bytes for SHA-1, which gives 40 hex digits.
std::string sha1_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return util::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

// The -D option has to stand before -jar to become a system property; after the jar it would be an
// argument of the installer. The test checks both sides, the recorded property and the recorded
// argv.
std::vector<std::string> installer_args(const JavaFixtures& fx, const fs::path& game_dir) {
  return {"-Djava.awt.headless=true", "-jar", fx.installer_jar().string(), "--installClient", game_dir.string()};
}

TEST(FakeInstaller, WritesTheVersionJsonAndLibraries) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir game, record;
  auto out = run(java_command(fx, installer_args(fx, game.path()), game.path(),
                              {{"TORV_FAKE_INSTALLER_ID", "neoforge-21.1.77"},
                               {"TORV_FAKE_INSTALLER_LIBRARIES", "net.neoforged:neoforge:21.1.77,org.example:dep:2.0"},
                               {"TORV_FAKE_RECORD_DIR", record.path().string()}}),
                 WaitOptions{.timeout = 120s});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success()) << out->stderr_text;
  json version = read_json(game / "versions" / "neoforge-21.1.77" / "neoforge-21.1.77.json");
  EXPECT_EQ(version["id"], "neoforge-21.1.77");
  EXPECT_EQ(version["mainClass"], JavaFixtures::kClientMainClass);
  ASSERT_EQ(version["libraries"].size(), 2u);
  EXPECT_EQ(version["libraries"][0]["name"], "net.neoforged:neoforge:21.1.77");
  // A Maven coordinate turned into a repository path: the dots of the group become slashes, while
  // the version keeps its dot. So org.example:dep:2.0 gives org/example/dep/2.0/dep-2.0.jar.
  EXPECT_EQ(version["libraries"][1]["downloads"]["artifact"]["path"], "org/example/dep/2.0/dep-2.0.jar");
  for (const auto& lib : version["libraries"]) {
    const auto& artifact = lib["downloads"]["artifact"];
    std::string bytes = testing::read_file(game / "libraries" / artifact["path"].get<std::string>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(artifact["size"], bytes.size());
    EXPECT_EQ(artifact["sha1"], sha1_hex(bytes));
  }
  json rec = read_json(record / "installer-record.json");
  EXPECT_EQ(rec["properties"]["java.awt.headless"], "true");
  EXPECT_EQ(rec["argv"], json({"--installClient", game.path().string()}));
}

// The failure text the installer documents: its lines one after the other, cut to `chars`
// characters.
std::string expected_failure_text(std::size_t chars) {
  std::string all;
  // Each line is 20 characters but 21 bytes, since the accented letter takes two. For 5000
  // characters i runs from 0 to 250, which makes 251 lines or 5020 characters, one line more than
  // the cut needs.
  for (std::size_t i = 0; i * 20 < chars + 20; ++i) all += fmt::format("stderr line {:05d} \xC3\xA9\n", i);
  std::size_t seen = 0, end = 0;
  for (; end < all.size(); ++end) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of the character after the last wanted one, so a two-byte letter is never split;
    // 5000 characters end at byte 250 * 21 = 5250.
    bool starts_char = (static_cast<unsigned char>(all[end]) & 0xC0) != 0x80;
    if (starts_char && seen++ == chars) break;
  }
  return all.substr(0, end);
}

TEST(FakeInstaller, FailureAndSilentModes) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  testing::TempDir game;
  // A long stderr arrives whole while a large stdout is drained too.
  auto failed = run(java_command(fx, installer_args(fx, game.path()), game.path(),
                                 {{"TORV_FAKE_INSTALLER_MODE", "fail"}, {"TORV_FAKE_INSTALLER_STDOUT_LINES", "20000"}}),
                    WaitOptions{.timeout = 120s});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status.text(), "exit code: 1");
  EXPECT_EQ(failed->stderr_text, expected_failure_text(5000));
  EXPECT_EQ(std::count(failed->stdout_text.begin(), failed->stdout_text.end(), '\n'), 20000);
  EXPECT_FALSE(fs::exists(game / "versions"));

  auto silent =
      run(java_command(fx, installer_args(fx, game.path()), game.path(), {{"TORV_FAKE_INSTALLER_MODE", "no-write"}}),
          WaitOptions{.timeout = 120s});
  ASSERT_TRUE(silent);
  // An installer can report success and leave nothing behind, so the exit status alone does not
  // prove an installation.
  EXPECT_TRUE(silent->status.success());
  EXPECT_FALSE(fs::exists(game / "versions"));

  auto hung =
      run(java_command(fx, installer_args(fx, game.path()), game.path(), {{"TORV_FAKE_INSTALLER_MODE", "hang"}}),
          WaitOptions{.timeout = 300ms});
  // Running into the limit is a result with timed_out set, not an error. The outcome is the same
  // whether the 300 ms end while the JVM is still starting or once the installer hangs.
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);
  EXPECT_EQ(hung->status.text(), "signal: 9");
}

}  // namespace
}  // namespace torv::process
