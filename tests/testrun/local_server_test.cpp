// The test server's start: command lines, the readiness wait, the log pumps, the console and
// the stop. Scripted servers (a shell script standing in for Java) cover the wait's cases; the
// fake server jar covers what a real Java start does.
#include "core/testrun/local_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/instance/directory.hpp"
#include "core/log/live.hpp"
#include "core/log/tail.hpp"
#include "core/runtime/event_sink.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Polls up to 1000 times with 10 ms between tries, so it gives up after roughly ten seconds but
// returns as soon as the condition holds. It is meant for effects that another thread produces.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The payloads are parsed strictly: an event without a "line" string throws and fails the test
// instead of being passed over.
std::vector<std::string> event_lines(const runtime::RecordingEventSink& sink, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : sink.named(name)) out.push_back(Json::parse(e.payload).at("line").get<std::string>());
  return out;
}

// Matches whole lines, so a leftover CR or a missing prefix counts as absent.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// One server start with its sinks, in a scratch folder.
struct ServerRun {
  // Members are destroyed in reverse order, so the scratch folder goes last, after everything that
  // may still refer to paths in it.
  torv::testing::TempDir dir;
  runtime::RecordingEventSink events;
  log::LogTail tail = log::new_log_tail();
  std::shared_ptr<run::ServerConsoles> consoles = std::make_shared<run::ServerConsoles>();
  testrun::ServerStartInput in;

  explicit ServerRun(bool plugin = true) {
    // The reporter keeps a raw pointer to the events member. A ServerRun must therefore stay where
    // it was built; a copied or moved one would report into the old object.
    in.sinks.reporter = launch::Reporter{&events, nullptr};
    in.instance_id = "inst-1";
    in.server.plugin = plugin;
    in.server.server_dir = dir / "server";
    in.server.server_jar = dir / "server.jar";
    in.server.port = 25599;
    in.server.main_class = "Main";
    // The tail and the consoles are shared with the start input, so the test sees the same objects
    // the start writes to.
    in.tail = tail;
    in.consoles = consoles;
    // The server runs with this folder as its working directory, so it has to exist before the
    // start.
    fs::create_directories(in.server.server_dir);
  }

  // Makes a shell script the "Java" of the start: it ignores the arguments and runs `body`.
  void script(const std::string& body) {
    fs::path java = dir / "java";
    torv::testing::write_file(java, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be run as the java binary, and every case would
    // fail at the spawn.
    fs::permissions(java, fs::perms::owner_all);
    in.java_path = java.string();
  }

  std::vector<std::string> tail_lines() const { return tail->lines(); }
};

}  // namespace

// The maximum heap is the given memory capped at 2048 MB, and the initial heap is half of that
// maximum in whole numbers: 4096 gives 2048 and 1024, 1500 gives 1500 and 750, 3 gives 3 and 1.
// Zero passes through as zero.
TEST(TestServerStart, HeapAndCommandLines) {
  struct Heap {
    std::uint32_t memory;
    const char* xmx;
    const char* xms;
  };
  for (const auto& h :
       {Heap{4096, "-Xmx2048m", "-Xms1024m"}, Heap{1500, "-Xmx1500m", "-Xms750m"}, Heap{3, "-Xmx3m", "-Xms1m"},
        Heap{0, "-Xmx0m", "-Xms0m"}, Heap{8192, "-Xmx2048m", "-Xms1024m"}}) {
    SCOPED_TRACE(h.memory);
    testrun::TestServerSetup plugin;
    plugin.plugin = true;
    plugin.server_jar = "/d/cache/servers/paper/1.21/paper.jar";
    plugin.port = 25570;
    // The plugin server starts from its jar, so the libraries, the client jar and the separator
    // passed here must leave no trace in the arguments.
    EXPECT_EQ(testrun::test_server_args(plugin, h.memory, {"/d/lib/a.jar"}, "/d/client.jar", ":"),
              (std::vector<std::string>{h.xmx, h.xms, "-jar", "/d/cache/servers/paper/1.21/paper.jar", "--nogui",
                                        "--port", "25570"}));
    testrun::TestServerSetup modded;
    modded.main_class = "net.fabricmc.loader.impl.launch.knot.KnotServer";
    modded.loader_libraries = {"/d/lib/loader.jar", "/d/lib/asm.jar"};
    modded.port = 25570;
    // Class path order is loader libraries, game libraries, then the client jar, joined by the
    // separator passed in. The port is absent because this kind of server reads it from
    // server.properties.
    EXPECT_EQ(
        testrun::test_server_args(modded, h.memory, {"/d/lib/game.jar"}, "/d/client.jar", ";"),
        (std::vector<std::string>{h.xmx, h.xms, "-cp", "/d/lib/loader.jar;/d/lib/asm.jar;/d/lib/game.jar;/d/client.jar",
                                  "net.fabricmc.loader.impl.launch.knot.KnotServer", "--nogui"}));
  }
}

TEST(TestServerStart, ReadinessMarkers) {
  struct Case {
    const char* name;
    std::string script;  // the server's output
    // No value means the start must succeed.
    std::optional<std::string> failure;
  };
  // The text is fixed: it says three minutes even when the limit is set to 300 ms, as in the cases
  // below.
  const std::string timeout = "Server did not start within 3 minutes";
  // "Done (" and "For help" must share one stdout line, and the markers are matched with their
  // case. Where a line holds several, ready wins over bind and bind over mods. The ticking case
  // prints every 50 ms against a 300 ms limit, so the deadline must cover the whole wait and not
  // restart with each line. The scripts use "exec sleep" so that the sleep takes over the shell's
  // process: killing it closes stdout, whereas a child sleep would keep the pipe open.
  const std::vector<Case> cases = {
      {"ready line", R"(printf 'Loading\nDone (2.1s)! For help, type "help"\n'; exec sleep 30)", std::nullopt},
      {"markers on two lines", R"(printf 'Done (2.1s)!\nFor help\n')", "Server stdout ended before ready"},
      {"ready line on stderr", R"(printf 'Done (1s)! For help\n' >&2; exec sleep 30)", timeout},
      {"lower-case marker", R"(printf 'failed to bind\n'; exec sleep 30)", timeout},
      {"lines but never ready", R"(while :; do printf 'tick\n'; sleep 0.05; done)", timeout},
      {"port taken", R"(printf '**** FAILED TO BIND TO PORT!\n'; exec sleep 30)",
       "Server port already in use: **** FAILED TO BIND TO PORT!"},
      {"another server", R"(printf 'Perhaps a server is already running on that port?\n'; exec sleep 30)",
       "Server port already in use: Perhaps a server is already running on that port?"},
      {"mods", R"(printf 'x Mod resolution failed\n'; exec sleep 30)",
       "Server failed to start: x Mod resolution failed"},
      {"incompatible", R"(printf 'Incompatible mods found!\n'; exec sleep 30)",
       "Server failed to start: Incompatible mods found!"},
      {"ready beats bind", R"(printf 'Done (1s) For help FAILED TO BIND\n'; exec sleep 30)", std::nullopt},
      {"bind beats mods", R"(printf 'FAILED TO BIND Incompatible mods\n'; exit 1)",
       "Server port already in use: FAILED TO BIND Incompatible mods"},
      {"early exit", R"(printf 'Starting\n'; exit 3)", "Server stdout ended before ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own run, so the event counts below belong to this start alone.
    ServerRun run;
    // A short deadline where the server never gets ready; otherwise room for a slow machine.
    run.in.ready_limit = c.failure == timeout ? 300ms : 20s;
    run.script(c.script);
    auto server = testrun::start_test_server(run.in);
    if (!c.failure) {
      ASSERT_TRUE(server) << server.error().display();
      // The ready line has been forwarded by the time the start returns.
      auto lines = event_lines(run.events, "server-log");
      EXPECT_TRUE(
          std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Done ("); }));
      EXPECT_TRUE(run.consoles->contains("inst-1"));
      // The ready step has to be the last progress event, and its payload is compared as text,
      // which also fixes the key order and the explicit nulls.
      EXPECT_EQ(run.events.named("launch-progress").back().payload,
                R"({"step":"server-ready","detail":"Server is ready!","current":null,"total":null})");
      continue;
    }
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().display(), *c.failure);
    // A failed start must not leave a console registered, or later commands would go to a dead
    // process.
    EXPECT_FALSE(run.consoles->contains("inst-1"));
    // The failure reached the window as a launch error and no step came after the wait.
    EXPECT_EQ(run.events.named("launch-error").size(), 1u);
    EXPECT_EQ(Json::parse(run.events.named("launch-progress").back().payload).at("step"), "server-wait");
  }
}

TEST(TestServerStart, EveryLineIsForwardedAndAFailedServerIsKilled) {
  ServerRun run;
  run.in.ready_limit = 10s;
  // The script writes its own process id here. "exec" keeps that id, so it is still valid for the
  // sleep that replaces the shell.
  const fs::path pid_file = run.dir / "pid";
  // CR LF endings, a non-UTF-8 line and stderr lines before the bind failure; the server would
  // sleep on if nothing killed it.
  run.script("echo $$ > '" + pid_file.string() +
             "'; printf 'first\\r\\n'; printf 'bad \\377\\376 end\\n'; printf 'warn x\\n' >&2; "
             "printf '**** FAILED TO BIND TO PORT!\\n'; exec sleep 30");
  auto log_rx = std::make_shared<log::LogBroadcast>();
  // The subscription is made before the start so that the first line cannot be missed.
  auto sub = log_rx->subscribe();
  run.in.sinks.live = log_rx;
  auto server = testrun::start_test_server(run.in);
  ASSERT_FALSE(server);
  // Killed and reaped before the start returned.
  const pid_t pid = std::stoi(torv::testing::read_file(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. A killed but unreaped process
  // would still answer with 0, so a non-zero result proves that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0);

  // The script's octal \377 and \376 are the bytes 0xFF and 0xFE, neither of which is valid in
  // UTF-8. Each becomes its own U+FFFD, encoded as EF BF BD, and the rest of the line survives.
  auto bad = std::string("bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  auto server_log = event_lines(run.events, "server-log");
  // Three lines come from stdout; the stderr line may or may not be there yet, hence a lower
  // bound.
  ASSERT_GE(server_log.size(), 3u);
  EXPECT_TRUE(contains(server_log, "first"));
  EXPECT_TRUE(contains(server_log, bad));
  EXPECT_TRUE(contains(server_log, "**** FAILED TO BIND TO PORT!"));
  // The stderr pump runs beside the wait; its line may land after the wait returned.
  ASSERT_TRUE(eventually([&] { return contains(event_lines(run.events, "server-log"), "[stderr] warn x"); }));
  // The tail and the launch log are read once, without polling. The test counts on a line having
  // reached both by the time its server-log event can be seen.
  auto tail = run.tail_lines();
  EXPECT_TRUE(contains(tail, "[server] first"));
  EXPECT_TRUE(contains(tail, "[server] [stderr] warn x"));
  auto launch_log = event_lines(run.events, "launch-log");
  EXPECT_TRUE(contains(launch_log, "[server] [stderr] warn x"));
  EXPECT_TRUE(contains(launch_log, "[server] " + bad));
  // The first broadcast line may come from either stream, since two pumps run side by side. So the
  // source and the instance are checked, not the text.
  auto live = sub->try_recv();
  ASSERT_TRUE(std::holds_alternative<log::LogLine>(live));
  EXPECT_EQ(std::get<log::LogLine>(live).source, "server");
  EXPECT_EQ(std::get<log::LogLine>(live).instance_id, "inst-1");
}

TEST(TestServerStart, AMissingJavaFailsTheStartAndOnlyThePluginPathReportsIt) {
  for (bool plugin : {true, false}) {
    SCOPED_TRACE(plugin);
    ServerRun run(plugin);
    run.in.java_path = (run.dir / "no-java").string();
    auto server = testrun::start_test_server(run.in);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().display(), "Failed to start server: No such file or directory (os error 2)");
    // Both paths return the same error, but the modded one emits no launch-error event, so its
    // caller has to report the failure.
    EXPECT_EQ(run.events.named("launch-error").size(), plugin ? 1u : 0u);
  }
}

TEST(TestServerStop, WaitsForTheStopThenKills) {
  struct Case {
    const char* name;
    std::string script;
    bool killed;
  };
  // The first script ends on any line it reads. The second swallows all input and then sleeps, so
  // it outlasts both the stop command and a closed stdin, and only a kill ends it. The third may
  // be gone before the command is sent, which must count as stopped and not as killed.
  const std::vector<Case> cases = {
      {"obeys stop", R"(printf 'Done (1s)! For help\n'; read cmd; exit 0)", false},
      {"ignores stop", R"(printf 'Done (1s)! For help\n'; while read cmd; do :; done; exec sleep 30)", true},
      {"already exited", R"(printf 'Done (1s)! For help\n'; exit 0)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerRun run;
    run.script(c.script);
    auto server = testrun::start_test_server(run.in);
    ASSERT_TRUE(server) << server.error().display();
    // The limit is short only where it has to run out.
    EXPECT_EQ(testrun::stop_test_server(*run.consoles, "inst-1", *server, c.killed ? 300ms : 20s), c.killed);
    EXPECT_FALSE(run.consoles->contains("inst-1"));
    // The process has to be reaped whichever way it ended, so its exit status is available without
    // waiting.
    EXPECT_TRUE(server->try_wait());
  }
}

TEST(TestServerStart, FakeServerJarRunsBothPathsAndAnswersTheConsole) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  for (bool plugin : {true, false}) {
    SCOPED_TRACE(plugin);
    ServerRun run(plugin);
    run.in.java_path = fx.java.string();
    run.in.memory_mb = 1500;
    // The second number is how many ports to try. The 500 ports from 26000 end just below 26500,
    // where the taken-port test begins its own search.
    auto port = instance::find_free_server_port({26000, 500});
    ASSERT_TRUE(port);
    run.in.server.port = *port;
    if (plugin) {
      run.in.server.server_jar = fx.server_jar();
    } else {
      // The modded server takes its port from server.properties.
      torv::testing::write_file(run.in.server.server_dir / "server.properties",
                                instance::build_server_properties(*port));
      run.in.server.main_class = "net.torv.fake.KnotServer";
      run.in.server.loader_libraries = {fx.library_jar()};
      run.in.client_jar = fx.client_jar();
    }
    auto server = testrun::start_test_server(run.in);
    ASSERT_TRUE(server) << server.error().display();
    // The record can be read at once because the fake server has written it by the time it reports
    // ready.
    auto record = Json::parse(torv::testing::read_file(run.in.server.server_dir / "server-record.json"));
    if (plugin) {
      // The program's own arguments exclude the JVM flags and the jar, which is why the heap flags
      // are looked up in jvmArgs further down.
      EXPECT_EQ(record.at("argv"), Json({"--nogui", "--port", std::to_string(*port)}));
    } else {
      EXPECT_EQ(record.at("argv"), Json({"--nogui"}));
      // The game library list is left empty in this run, so the class path is just the loader
      // library followed by the client jar.
      EXPECT_EQ(record.at("properties").at("java.class.path"),
                fx.library_jar().string() + ":" + fx.client_jar().string());
    }
    auto jvm = record.at("jvmArgs").get<std::vector<std::string>>();
    EXPECT_TRUE(contains(jvm, "-Xmx1500m"));
    EXPECT_TRUE(contains(jvm, "-Xms750m"));
    EXPECT_EQ(record.at("cwd"), run.in.server.server_dir.string());
    // The server listens where the port says.
    EXPECT_FALSE(instance::find_free_server_port({*port, 1}));

    // The command is written to the server's input and the answer comes back through the log pump
    // on another thread, so the reply is polled for.
    ASSERT_TRUE(run.consoles->send_command("inst-1", "say hi"));
    ASSERT_TRUE(eventually([&] {
      auto lines = event_lines(run.events, "server-log");
      return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("[Server] hi"); });
    }));
    // False means that the server ended by itself on the stop command and no kill was needed.
    EXPECT_FALSE(testrun::stop_test_server(*run.consoles, "inst-1", *server));
  }
}

TEST(TestServerStart, FakeServerReportsATakenPortAndIsKilled) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  ServerRun holder_run;
  holder_run.in.java_path = fx.java.string();
  auto port = instance::find_free_server_port({26500, 500});
  ASSERT_TRUE(port);
  holder_run.in.server.port = *port;
  holder_run.in.server.server_jar = fx.server_jar();
  // The holder has to stay up until the second start has failed, since its listening socket is
  // what makes the port unavailable. Both runs use the id "inst-1", which is no conflict because
  // each has its own consoles.
  auto holder = testrun::start_test_server(holder_run.in);
  ASSERT_TRUE(holder) << holder.error().display();

  ServerRun run;
  run.in.java_path = fx.java.string();
  run.in.server.port = *port;
  run.in.server.server_jar = fx.server_jar();
  auto second = testrun::start_test_server(run.in);
  ASSERT_FALSE(second);
  auto lines = event_lines(run.events, "server-log");
  // The line is found by its ending because the fake server puts text in front of the marker. The
  // error must quote the complete line, prefix included.
  auto bind = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.ends_with("FAILED TO BIND TO PORT!"); });
  ASSERT_NE(bind, lines.end());
  EXPECT_EQ(second.error().display(), "Server port already in use: " + *bind);
  // Stops the holder explicitly, so that it does not outlive the test and keep the port.
  testrun::stop_test_server(*holder_run.consoles, "inst-1", *holder);
}

TEST(TestServerStart, FakeServerFailuresChosenByItsControlFile) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  struct Case {
    const char* name;
    std::string control;
    // Only the beginning is fixed, as the quoted log line that may follow carries a prefix of its
    // own.
    std::string failure_start;
  };
  const Case cases[] = {
      {"exits early", "TORV_FAKE_SERVER_MODE=exit:3\n", "Server stdout ended before ready"},
      {"incompatible mods after a bad line", "TORV_FAKE_SERVER_MODE=incompatible-mods\nTORV_FAKE_SERVER_BAD_UTF8=1\n",
       "Server failed to start: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerRun run;
    run.in.java_path = fx.java.string();
    run.in.server.server_jar = fx.server_jar();
    run.in.server.port = 0;  // not bound: these servers never get that far
    // The control file lies in the server's working directory and must be there before the start,
    // as the failure is chosen while the server comes up.
    torv::testing::write_file(run.in.server.server_dir / "torv-fake-server.env", c.control);
    auto server = testrun::start_test_server(run.in);
    ASSERT_FALSE(server);
    EXPECT_TRUE(server.error().display().starts_with(c.failure_start)) << server.error().display();
    // The remaining checks apply to the case that prints undecodable bytes. Its start fails on the
    // later mods line, which shows that a bad line neither ends the pump nor hides what follows.
    if (c.control.find("BAD_UTF8") == std::string::npos) continue;
    EXPECT_TRUE(server.error().display().ends_with("Incompatible mods found!"));
    EXPECT_TRUE(contains(event_lines(run.events, "server-log"), "bad \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end"));
  }
}
