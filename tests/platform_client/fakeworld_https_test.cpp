// What a person does by hand: start torv-fakeworld, paste its export lines, and run a platform
// command with torv-command. The platform is served over HTTPS, so the command reaches it only
// through the CA that torv-fakeworld names in TORV_EXTRA_CA_FILE.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/download/checksum.hpp"
#include "core/net/http_client.hpp"
#include "core/process/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::testing {
namespace {

// torv-fakeworld running as its own process, with the variables it exported.
struct FakeWorldProcess {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::string> exports;
  std::size_t control_readings = 0;  // "# control: applied" lines
  std::optional<process::Child> child;

  FakeWorldProcess() {
    process::Command cmd;
    cmd.program = built_binary("torv-fakeworld").string();
    cmd.stdout_handling = process::OutputHandling::lines([this](std::string line) {
      if (line.rfind("# control: applied", 0) == 0) {
        std::lock_guard lock(mutex);
        ++control_readings;
        cv.notify_all();
        return;
      }
      // export NAME='value' (values here hold no quote)
      const std::string_view prefix = "export ";
      const auto eq = line.find('=');
      if (line.compare(0, prefix.size(), prefix) != 0 || eq == std::string::npos) return;
      std::string name = line.substr(prefix.size(), eq - prefix.size());
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      std::lock_guard lock(mutex);
      exports[name] = value;
      cv.notify_all();
    });
    auto spawned = process::Child::spawn(cmd);
    if (spawned) child.emplace(std::move(*spawned));
  }
  // Asked to stop, it returns from main and removes its CA file; killed only when it will not.
  ~FakeWorldProcess() {
    if (!child) return;
    ::kill(child->pid(), SIGTERM);
    (void)child->wait(process::WaitOptions{std::chrono::seconds(20), std::nullopt});
  }
  // The export lines come all at once, once every fake serves.
  bool wait_for(const std::string& name) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return exports.contains(name); });
  }
  // Writes the control file and waits until torv-fakeworld has read it.
  bool control(const std::string& text) {
    std::size_t before;
    std::filesystem::path file;
    {
      // The first reading (of the file as torv-fakeworld made it) comes before any of ours.
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return control_readings > 0; })) return false;
      before = control_readings;
      file = exports.at("TORV_FAKEWORLD_CONTROL");
    }
    // Replaced whole, so no reading sees half of it.
    write_file(file.string() + ".new", text);
    std::filesystem::rename(file.string() + ".new", file);
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return control_readings > before; });
  }
  std::vector<std::string> env(const std::vector<std::string>& leave_out) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out = {"TORV_DEV_MODE=1", "TORV_BUILDLOFT_URL"};
    for (const auto& [k, v] : exports)
      out.push_back(std::find(leave_out.begin(), leave_out.end(), k) == leave_out.end() ? k + "=" + v : k);
    return out;
  }
};

// The last line of an output (of standard error: the error text, after the log lines).
std::string last_line(const std::string& out) {
  std::string text = out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}
nlohmann::json answer(const std::string& out) { return nlohmann::json::parse(last_line(out), nullptr, false); }

TEST(FakeWorldPlatform, DevLoginAnswersTheAccountOverHttpsOnlyWithTheExportedCa) {
  FakeWorldProcess world;
  ASSERT_TRUE(world.child.has_value());
  ASSERT_TRUE(world.wait_for("TORV_EXTRA_CA_FILE"));
  ASSERT_TRUE(world.exports["TORV_API_URL"].starts_with("https://127.0.0.1:")) << world.exports["TORV_API_URL"];

  TempDir data;
  const std::string command = built_binary("torv-command").string();
  auto refused = run_program(command, {(data / "untrusting").string(), "dev_login_quillory", "{}"},
                             world.env({"TORV_EXTRA_CA_FILE"}), 60);
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_TRUE(last_line(refused.err).starts_with("Dev login request failed: ")) << refused.err;

  auto signed_in = run_program(command, {(data / "trusting").string(), "dev_login_quillory", "{}"}, world.env({}), 60);
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
  auto view = answer(signed_in.out);
  ASSERT_TRUE(view.is_object()) << signed_in.out;
  EXPECT_EQ(view, nlohmann::json::parse(R"({"id":"dev_dev_user_001","email":"dev_user_001@dev.quillory.test",
                                            "display_name":"dev_user_001","logged_in":true})"));

  // The account is stored: the next command reads it back without the platform.
  auto stored = run_program(command, {(data / "trusting").string(), "get_quillory_account", "{}"}, world.env({}), 60);
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(answer(stored.out), view);

  // A party member's stored lines, from the party service's HTTP side (its wss address turned
  // into https), trusted through the same CA.
  auto fetched = run_program(command,
                             {(data / "trusting").string(), "fetch_party_member_logs",
                              R"({"partyId":"p1","memberUserId":"dev_bob","limit":2})"},
                             world.env({}), 60);
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  auto lines = nlohmann::ordered_json::parse(last_line(fetched.out), nullptr, false);
  ASSERT_TRUE(lines.is_array()) << fetched.out;
  ASSERT_EQ(lines.size(), 2u) << fetched.out;
  for (const auto& line : lines) {
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_id", "display_name", "body", "recv_at", "instance_id"}));
    EXPECT_EQ(line["user_id"], "dev_bob");
  }

  // The party connection over wss: the statuses up to connected, the room's hello and the chat
  // echoed back, printed as the window would receive them.
  auto chatted = run_program(command,
                             {"--linger", "3", (data / "trusting").string(), "start_party_realtime",
                              R"({"partyId":"p1"})", "send_party_chat", R"({"body":"hello"})"},
                             world.env({}), 60);
  ASSERT_EQ(chatted.exit_code, 0) << chatted.err;
  std::vector<std::string> realtime;
  std::istringstream err(chatted.err);
  for (std::string line; std::getline(err, line);) {
    const std::string prefix = "event party-realtime ";
    if (!line.starts_with(prefix)) continue;
    auto payload = nlohmann::json::parse(line.substr(prefix.size()));
    realtime.push_back(payload.contains("kind")
                           ? payload["kind"].get<std::string>()
                           : payload["type"].get<std::string>() +
                                 (payload["type"] == "chat" ? " " + payload["body"].get<std::string>() : ""));
  }
  ASSERT_GE(realtime.size(), 3u) << chatted.err;
  EXPECT_EQ(realtime[0], "connecting");
  EXPECT_EQ(realtime[1], "connected");
  EXPECT_EQ(realtime[2], "hello");
  EXPECT_NE(std::find(realtime.begin(), realtime.end(), "chat hello"), realtime.end()) << chatted.err;
}

// The control file fails a route of a running torv-fakeworld on demand, and its removal mends it.
TEST(FakeWorldPlatform, ControlFileFaultsARouteWhileItRuns) {
  FakeWorldProcess world;
  ASSERT_TRUE(world.child.has_value());
  ASSERT_TRUE(world.wait_for("TORV_FAKEWORLD_CONTROL"));
  TempDir data;
  const std::string command = built_binary("torv-command").string();
  const std::string dir = (data / "d").string();
  ASSERT_EQ(run_program(command, {dir, "dev_login_quillory", "{}"}, world.env({}), 60).exit_code, 0);

  struct Case {
    std::string control;
    int exit_code;
    std::string in_error;
  } cases[] = {
      {"TORV_FAKE_ROUTE=platform GET ^/api/torv/worlds.* 503\n", 1, "503"},
      {"TORV_FAKE_ROUTE=platform GET ^/api/torv/worlds.* garbage\n", 1, ""},
      {"TORV_FAKE_ROUTE=platform GET ^/api/torv/worlds.* cut\n", 1, ""},
      {"# nothing\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(world.control(c.control));
    auto listed = run_program(command, {dir, "list_cloud_worlds"}, world.env({}), 60);
    EXPECT_EQ(listed.exit_code, c.exit_code) << listed.out << listed.err;
    EXPECT_NE(listed.err.find(c.in_error), std::string::npos) << listed.err;
    if (c.exit_code == 0) {
      EXPECT_TRUE(answer(listed.out).is_array()) << listed.out;
    }
  }
}

// What scripts drive Torv with: standard output holds the answers alone (the first run's
// migration lines and every other log line go to standard error, and TORV_LOG=off silences
// them), arguments too long for a command line come from a file or standard input, and the
// browser sign-in opens its URL with the program BROWSER names.
TEST(FakeWorldPlatform, TorvCommandAnswersAloneOnStandardOutput) {
  FakeWorldProcess world;
  ASSERT_TRUE(world.child.has_value());
  ASSERT_TRUE(world.wait_for("TORV_EXTRA_CA_FILE"));
  TempDir data;
  const std::string command = built_binary("torv-command").string();

  auto fresh = run_program(command, {(data / "fresh").string(), "is_dev_mode"}, world.env({}), 60);
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "true\n");
  EXPECT_NE(fresh.err, "");  // the first run's log lines
  auto silenced = world.env({});
  silenced.push_back("TORV_LOG=off");
  auto quiet = run_program(command, {(data / "quiet").string(), "is_dev_mode"}, silenced, 60);
  EXPECT_EQ(quiet.out, "true\n");
  EXPECT_EQ(quiet.err, "");

  // 512 KiB of content: more than one command-line argument may hold.
  const std::string content(512 * 1024, 'x');
  nlohmann::json args = {{"workingDirectory", (data / "work").string()},
                         {"args", {{"path", "big.txt"}, {"content", content}}}};
  std::filesystem::create_directories(data / "work");
  write_file(data / "args.json", args.dump());
  auto from_file =
      run_program(command, {(data / "fresh").string(), "ozzle_tool_write_file", "@" + (data / "args.json").string()},
                  world.env({}), 60);
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out.find('\n'), from_file.out.size() - 1) << from_file.out;
  EXPECT_EQ(read_file(data / "work" / "big.txt"), content);
  args["args"]["path"] = "piped.txt";
  write_file(data / "piped.json", args.dump());
  auto piped = run_program("/bin/sh",
                           {"-c", "exec \"$0\" \"$1\" ozzle_tool_write_file - < \"$2\"", command,
                            (data / "fresh").string(), (data / "piped.json").string()},
                           world.env({}), 60);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(read_file(data / "work" / "piped.txt"), content);

  // The browser sign-in through the stand-in browser, as in the window.
  auto env = world.env({});
  env.push_back("BROWSER=" + built_binary("torv-fake-browser").string());
  auto login = run_program(command, {(data / "browser").string(), "login_quillory"}, env, 120);
  ASSERT_EQ(login.exit_code, 0) << login.err;
  auto account = nlohmann::json::parse(login.out, nullptr, false);
  ASSERT_TRUE(account.is_object()) << login.out;
  EXPECT_EQ(account["logged_in"], true) << login.out;
}

// The release feed's newer build is a stand-in, not the window. Installed by torv-command (an
// update replaces the file of the program that asks for it) it leaves a program that says what
// it is, and the update self-test, restarted into it, can still check the image it runs.
TEST(FakeWorldReleases, TheFeedsBuildIsAStandInTheSelfTestCanCheck) {
  FakeWorldProcess world;
  ASSERT_TRUE(world.child.has_value());
  ASSERT_TRUE(world.wait_for("TORV_FAKEWORLD_CONTROL"));
  std::map<std::string, std::string> exports;
  {
    std::lock_guard lock(world.mutex);
    exports = world.exports;
  }
  if (!exports.contains("TORV_RELEASE_BASE_URL")) GTEST_SKIP() << "minisign is not installed";
  TempDir tmp;
  const std::string stand_in = read_file(built_binary("torv-fake-release"));

  std::filesystem::create_directories(tmp / "bin");
  const std::filesystem::path tool = tmp / "bin" / "torv-command";
  std::filesystem::copy_file(built_binary("torv-command"), tool);
  auto installed = run_program(tool.string(), {(tmp / "d").string(), "install_update"}, world.env({}), 120);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out, "null\n");
  EXPECT_TRUE(read_file(tool) == stand_in) << "the install did not put the feed's build in place";
  auto replaced = run_program(tool.string(), {(tmp / "d").string(), "is_dev_mode"}, world.env({}), 60);
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_TRUE(
      replaced.out.starts_with("torv-fake-release 99.0.0: the stand-in build of torv-fakeworld's release "
                               "feed.\nAn update from that feed replaced " +
                               tool.string() + " with it;"))
      << replaced.out << replaced.err;

  // The self-test installs the same package over a copy of itself and restarts into it.
  net::HttpClient http({"torv-test", exports.at("TORV_EXTRA_CA_FILE")});
  auto latest = http.get(exports.at("TORV_RELEASE_BASE_URL") + "/latest.json");
  ASSERT_TRUE(latest && latest->ok()) << (latest ? latest->body : latest.error().message);
  const auto entry = nlohmann::json::parse(latest->body)["platforms"]["linux-x86_64-bin"];
  std::filesystem::create_directories(tmp / "self");
  std::filesystem::create_directories(tmp / "report");
  const std::filesystem::path selftest = tmp / "self" / "update-selftest";
  std::filesystem::copy_file(built_binary("update-selftest"), selftest);
  auto checked = run_program(selftest.string(),
                             {(tmp / "report").string(), entry["url"].get<std::string>(),
                              entry["signature"].get<std::string>(), exports.at("TORV_UPDATE_PUBKEY")},
                             {"TORV_EXTRA_CA_FILE=" + exports.at("TORV_EXTRA_CA_FILE")}, 120);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  if (std::filesystem::exists(tmp / "report" / "child.pid"))
    ::kill(std::stoi(read_file(tmp / "report" / "child.pid")), SIGKILL);
  auto digest = download::hash_file_hex(built_binary("torv-fake-release"), download::HashAlgorithm::sha256);
  ASSERT_TRUE(digest);
  const std::string report = std::filesystem::exists(tmp / "report" / "restarted")
                                 ? read_file(tmp / "report" / "restarted")
                                 : std::string("(no report)");
  EXPECT_TRUE(report.starts_with(*digest + "\n" + selftest.string() + "\n")) << report;
}

}  // namespace
}  // namespace torv::testing
