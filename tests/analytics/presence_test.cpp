// The Rich Presence worker against a fake of the chat app's local socket.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/analytics/discord_presence.hpp"
#include "tests/fakes/discord/fake_discord.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using torv::analytics::discord_app_id;
using torv::fakes::FakeDiscord;

namespace {

// The value is trimmed first, so " 1234 " gives "1234", and an unset, empty or blank one falls
// back to the built-in id. What remains must be plain digits that fit an unsigned 64-bit number:
// 18446744073709551615 passes, one more gives no id. The text is handed back as written, so the
// leading zeros of 000000000000000000000042 survive.
TEST(DiscordPresence, ApplicationIdRules) {
  const std::string builtin = "1000000000000000001";
  struct Case {
    std::optional<std::string> env;
    // No value means the variable held something unusable. That case does not fall back to the
    // built-in id.
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {std::nullopt, builtin},
      {"", builtin},
      {" \t ", builtin},
      {" 1234 ", "1234"},
      {"12a4", std::nullopt},
      {"+1234", std::nullopt},
      {"-1234", std::nullopt},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"000000000000000000000042", "000000000000000000000042"},
  };
  for (const auto& c : cases) EXPECT_EQ(discord_app_id(c.env, builtin), c.id) << c.env.value_or("<unset>");
}

TEST(DiscordPresence, ActivityFieldsInOrder) {
  // Compared as text, so the order of the fields counts; a comparison of parsed JSON would let a
  // reordering pass.
  EXPECT_EQ(torv::analytics::discord_activity_json(1700000000123),
            R"({"name":"Torv Launcher","details":"Building and testing Minecraft mods",)"
            R"("timestamps":{"start":1700000000123},"type":0,"status_display_type":0})");
}

TEST(DiscordPresence, BadIdWarnsOnceAndStartsNothing) {
  torv::testing::LogCapture log("%l %v");
  // The variable belongs to the whole process. It must be set before the start and is removed
  // right after it, so that later tests in this process do not see the bad id.
  setenv(torv::analytics::kDiscordAppIdVariable, "12a4", 1);
  torv::runtime::Runtime rt(1, 1);
  torv::analytics::start_discord_presence(rt);
  unsetenv(torv::analytics::kDiscordAppIdVariable);
  EXPECT_EQ(log.count(std::string("warning ") + torv::analytics::kDiscordBadIdLine), 1u);
}

// The worker loops on its own thread and uses the fixture's options, so it has to be joined before
// the members go: destroying a std::thread that is still joinable ends the process.
struct PresenceFixture : ::testing::Test {
  torv::testing::TempDir dir;
  FakeDiscord app{dir.path()};
  torv::analytics::PresenceOptions options;
  std::thread worker;

  void SetUp() override {
    options.retry = 20ms;
    options.refresh = 30ms;
    // The first directory does not exist, so the worker must get past it to find the socket in the
    // second.
    options.ipc.dirs = {dir.path() / "missing", dir.path()};
    // A hang guard: the fake app answers at once, but a loaded machine can hold it up.
    options.ipc.read_timeout = 10s;
  }
  void run(const std::string& id = "1234") {
    worker = std::thread([this, id] { torv::analytics::run_discord_presence(id, options); });
  }
  // Runs even when a failed ASSERT has left the test early with the worker still looping. A test
  // that joined the worker itself leaves it not joinable, and the join is skipped.
  void TearDown() override {
    options.stop.cancel();
    if (worker.joinable()) worker.join();
  }
};

TEST_F(PresenceFixture, LateStartPublishesTheActivityWithTheWorkersStart) {
  torv::testing::LogCapture log("%l %v");
  spdlog::default_logger()->set_level(spdlog::level::debug);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = now_ms();
  run();
  // The app is not running yet: the worker finds no socket and waits.
  for (int i = 0; i < 6000 && log.text().find("Discord Rich Presence waiting for Discord") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  // Sets the worker's start apart from the app's. Without the gap both could fall in the same
  // millisecond, and the strict comparison of start with app_started below would fail.
  std::this_thread::sleep_for(20ms);
  const auto app_started = now_ms();
  app.start();
  ASSERT_TRUE(app.wait_for_commands(3, 60s));  // the first publication and two refreshes
  // The worker is stopped before anything is examined, so neither the log nor the commands grow
  // during the checks.
  options.stop.cancel();
  worker.join();

  EXPECT_NE(log.text().find("debug Discord Rich Presence waiting for Discord: "), std::string::npos);
  // One line for three publications: the refreshes do not announce themselves again.
  EXPECT_EQ(log.count("info Discord Rich Presence connected"), 1u);
  ASSERT_FALSE(app.handshakes().empty());
  EXPECT_EQ(app.handshakes()[0], nlohmann::json::parse(R"({"v":1,"client_id":"1234"})"));

  auto commands = app.commands();
  auto first = commands[0];
  EXPECT_EQ(first["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(first["args"]["pid"], static_cast<std::int64_t>(getpid()));
  auto start = first["args"]["activity"]["timestamps"]["start"].get<std::int64_t>();
  EXPECT_GE(start, before);
  EXPECT_LT(start, app_started);  // taken when the worker started, not at the connection
  // The command was parsed, and dump() writes the keys sorted, so "details" stands before "name"
  // here although the worker's own text has them the other way round.
  EXPECT_EQ(first["args"]["activity"].dump(),
            R"({"details":"Building and testing Minecraft mods","name":"Torv Launcher","status_display_type":0,)"
            R"("timestamps":{"start":)" +
                std::to_string(start) + R"(},"type":0})");
  // Every publication carries a fresh nonce, and the same activity.
  EXPECT_NE(commands[0]["nonce"], commands[1]["nonce"]);
  EXPECT_EQ(commands[0]["nonce"].get<std::string>().size(), 36u);
  EXPECT_EQ(commands[1]["args"]["activity"], first["args"]["activity"]);
  // The refreshes went over the first connection; none of them opened its own.
  EXPECT_EQ(app.connections(), 1u);
}

TEST_F(PresenceFixture, RestartedAppIsReconnectedSilently) {
  torv::testing::LogCapture log("%l %v");
  spdlog::default_logger()->set_level(spdlog::level::debug);
  app.start();
  run();
  ASSERT_TRUE(app.wait_for_commands(2, 60s));  // the first publication is through: a refresh came
  app.stop();                                  // the app quits; the refresh under way or the next one fails
  // Several times the 30 ms refresh and the 20 ms retry, which gives the worker time to run into
  // the closed socket while the app is away.
  std::this_thread::sleep_for(100ms);
  app.start();
  // Waiting for one more than the present count means that commands from before the stop cannot
  // satisfy the wait.
  auto seen = app.commands().size();
  ASSERT_TRUE(app.wait_for_commands(seen + 1, 60s));
  options.stop.cancel();
  worker.join();
  EXPECT_NE(log.text().find("debug Discord Rich Presence disconnected: "), std::string::npos);
  // The count stays at one although the app was connected to at least twice: a reconnection is not
  // announced at info level.
  EXPECT_EQ(log.count("info Discord Rich Presence connected"), 1u);
  EXPECT_GE(app.connections(), 2u);
}

TEST_F(PresenceFixture, SilentOrRefusingAppIsRetried) {
  struct Case {
    FakeDiscord::Mode mode;
    std::string line;
  };
  const Case cases[] = {
      {FakeDiscord::Mode::Silent, "debug Discord Rich Presence waiting for Discord: no answer from Discord"},
      {FakeDiscord::Mode::RefuseCommand, "debug Could not publish Discord Rich Presence: refused"},
  };
  // The silent app is found out by the read limit, so it stays short here.
  options.ipc.read_timeout = 200ms;
  for (const auto& c : cases) {
    torv::testing::LogCapture log("%l %v");
    spdlog::default_logger()->set_level(spdlog::level::debug);
    // The round before ended by cancelling its token, and a worker given that one would stop at
    // once.
    options.stop = torv::runtime::CancellationToken();
    app.start(c.mode);
    run();
    // Ends at the second line, which proves a retry, or after 6000 pauses of 10 ms, about a
    // minute.
    for (int i = 0; i < 6000 && log.count(c.line) < 2; ++i) std::this_thread::sleep_for(10ms);
    options.stop.cancel();
    worker.join();
    EXPECT_GE(log.count(c.line), 2u) << log.text();  // tried again after the pause
    // A refused publication does not count as connected either.
    EXPECT_EQ(log.count("info Discord Rich Presence connected"), 0u);
    app.stop();
  }
}

}  // namespace
