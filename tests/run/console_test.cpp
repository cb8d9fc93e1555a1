// The console table of the test servers, and the commands and routes that reach it.
#include "core/run/console.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/instance/store.hpp"
#include "core/process/process.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace std::chrono_literals;

namespace {

// A shell child with its input on a pipe running `script`.
process::Child shell_child(const std::string& script) {
  process::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", script};
  cmd.stdin_pipe = true;
  auto child = process::Child::spawn(cmd);
  if (!child) throw std::runtime_error(child.error().display());
  return std::move(*child);
}

// Stores the child's input in the table under `id`.
void store_input(run::ServerConsoles& consoles, const std::string& id, process::Child& child) {
  auto writer = child.take_stdin();
  ASSERT_TRUE(writer);
  consoles.store(id, std::move(*writer));
}

}  // namespace

TEST(ServerConsole, LinesReachTheServerExactlyAndStopComesLast) {
  torv::testing::TempDir dir;
  run::ServerConsoles consoles;
  auto received = dir / "received.bin";
  auto child = shell_child("exec cat > '" + received.string() + "'");
  store_input(consoles, "inst-1", child);

  torv::testing::LogCapture log("%v");
  // An empty command is one line feed; embedded line feeds make several console lines; carriage
  // returns and slashes pass unchanged.
  for (std::string command : {"say hi", "", "a\nb", "/op x\ry"}) {
    auto sent = consoles.send_command("inst-1", command);
    EXPECT_TRUE(sent) << sent.error().display();
  }
  EXPECT_EQ(log.count("[server] Sent command: say hi"), 1u);
  EXPECT_TRUE(consoles.take_out_and_stop("inst-1"));
  EXPECT_FALSE(consoles.contains("inst-1"));
  // "stop" closes the input: cat reaches end of stream and ends.
  auto waited = child.wait({.timeout = 10s});
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->end, process::WaitOutcome::End::Exited);
  EXPECT_EQ(torv::testing::read_file(received), "say hi\n\na\nb\n/op x\ry\nstop\n");
  EXPECT_EQ(consoles.send_command("inst-1", "list").error().display(), "No server running for this instance");
}

TEST(ServerConsole, FailuresNameTheCauseAndKeepTheWriter) {
  run::ServerConsoles consoles(300ms);
  EXPECT_EQ(consoles.send_command("nobody", "list").error().display(), "No server running for this instance");
  EXPECT_FALSE(consoles.take_out_and_stop("nobody"));

  // A server that has exited: its input is a broken pipe, and stays in the table until stopped.
  auto gone = shell_child("exit 0");
  store_input(consoles, "gone", gone);
  ASSERT_TRUE(gone.wait({.timeout = 10s}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(consoles.send_command("gone", "list").error().display(),
              "Failed to send command: Broken pipe (os error 32)");

  // A server that never reads: a line bigger than the pipe hits the limit instead of blocking,
  // and the console goes on serving the other servers.
  auto stuck = shell_child("exec sleep 30");
  store_input(consoles, "stuck", stuck);
  auto listener = shell_child("exec cat > /dev/null");
  store_input(consoles, "live", listener);
  std::string big(1 << 20, 'x');
  torv::Result<void> stuck_result;
  std::thread writer([&] { stuck_result = consoles.send_command("stuck", big); });
  EXPECT_TRUE(consoles.send_command("live", "say still here"));
  writer.join();
  EXPECT_EQ(stuck_result.error().display(), "Failed to send command: timed out");
  EXPECT_TRUE(consoles.contains("stuck"));
  // The stop of a server that does not read is bounded the same way.
  EXPECT_TRUE(consoles.take_out_and_stop("stuck"));
}

TEST(ServerConsole, StoringAgainClosesTheOlderWriter) {
  run::ServerConsoles consoles;
  auto first = shell_child("exec cat > /dev/null");
  auto second = shell_child("exec cat > /dev/null");
  store_input(consoles, "inst", first);
  store_input(consoles, "inst", second);
  auto waited = first.wait({.timeout = 10s});
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->end, process::WaitOutcome::End::Exited);
  EXPECT_FALSE(second.try_wait());
  EXPECT_TRUE(consoles.send_command("inst", "list"));
}

TEST(ServerConsole, CommandAndRouteAnswerWithoutAServer) {
  torv::testing::TestApp app;
  torv::testing::ApiFixture api(app.shared());
  // A profile's run is in the registry but has no console.
  ASSERT_TRUE(app.state().runs->register_run("profile-1", runtime::CancellationToken{}));
  for (std::string id : {"x", "profile-1"}) {
    EXPECT_EQ(app.call("send_server_command", R"({"instanceId":")" + id + R"(","command":"list"})"),
              "err:No server running for this instance");
    auto res = api.authed("POST", "/v1/runs/" + id + "/command", {{"Content-Type", "application/json"}},
                          R"({"command":"list"})");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, R"({"error":{"code":"bad_request","message":"No server running for this instance"}})");
  }

  torv::testing::TempDir dir;
  auto received = dir / "got.txt";
  auto child = shell_child("exec cat > '" + received.string() + "'");
  store_input(*app.state().test_runs.consoles, "inst-9", child);
  EXPECT_EQ(app.call("send_server_command", R"({"instanceId":"inst-9","command":"say a"})"), "ok:null");
  auto res =
      api.authed("POST", "/v1/runs/inst-9/command", {{"Content-Type", "application/json"}}, R"({"command":"say b"})");
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  app.state().test_runs.consoles->take_out_and_stop("inst-9");
  ASSERT_TRUE(child.wait({.timeout = 10s}));
  EXPECT_EQ(torv::testing::read_file(received), "say a\nsay b\nstop\n");
}

TEST(InstanceList, CommandAndRouteAnswerTheRowsAsBareArrays) {
  torv::testing::TestApp app;
  torv::testing::ApiFixture api(app.shared());
  EXPECT_EQ(app.call("list_instances"), "ok:[]");
  EXPECT_EQ(api.authed("GET", "/v1/instances").body, "[]");

  instance::InstanceRecord rec;
  rec.id = "inst-1";
  rec.name = "Mod";
  rec.generation_id = "gen-1";
  rec.mod_version = 3;
  rec.mc_version = "1.21.1";
  rec.mod_name = "Mod";
  rec.instance_dir = "/data/instances/inst-1";
  ASSERT_TRUE(app.state().db->with([&](state::Connection& c) { return instance::upsert_instance(c, rec); }));
  const std::string expected =
      R"([{"id":"inst-1","name":"Mod","generation_id":"gen-1","mod_version":3,"mc_version":"1.21.1",)"
      R"("loader":"fabric","loader_version":null,"mod_name":"Mod","mod_side":null,)"
      R"("instance_dir":"/data/instances/inst-1","status":"created","last_played_at":null,"play_time_secs":0,)"
      R"("java_version":null}])";
  EXPECT_EQ(app.call("list_instances"), "ok:" + expected);
  auto res = api.authed("GET", "/v1/instances");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, expected);
}
