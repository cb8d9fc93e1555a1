// A party end to end: two launchers (leader and member, data directories of their own) against
// the fake world's platform, party room and game. The leader deploys a profile, the member pulls
// it when the announcement arrives, the leader's lockstep launch reaches both as `launch_at`, and
// both start the fake game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/src/config.hpp"
#include "tests/fakes/world.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using Json = nlohmann::json;

namespace {

// Polls a condition up to 1500 times, 20 ms apart, which gives it about 30 seconds plus the time
// the checks themselves take. The two launchers act on room events and start games in the
// background, so the party test waits here at each hand-over instead of assuming that an effect is
// visible once a command returns.
template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Returns the JSON after the "ok:" prefix. A failed command marks the test as failed but does not
// stop it, and "null" is returned because it still parses as JSON.
std::string ok(torv::testing::TestApp& app, const std::string& name, const std::string& args = "{}") {
  const std::string r = app.call(name, args);
  EXPECT_EQ(r.substr(0, 3), "ok:") << name << ": " << r;
  return r.substr(0, 3) == "ok:" ? r.substr(3) : "null";
}

// A "party-realtime" event that mentions `text`.
bool heard(torv::testing::TestApp& app, const std::string& text) {
  // Searches the whole log as raw text. The log is not cleared in this test, so an event that
  // arrived before the wait began is found too.
  for (const auto& e : app.events().named("party-realtime"))
    if (e.payload.find(text) != std::string::npos) return true;
  return false;
}

TEST(PartyDeployE2E, LeaderDeploysMemberPullsAndBothLaunchInLockstep) {
  if (!torv::testing::java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built";
  // Declared before the launchers so that it is destroyed after them; they talk to these servers
  // until they shut down.
  auto fakes = fakes::start_fake_world();
  std::map<std::string, std::string> exported;
  for (const auto& fake : fakes)
    for (const auto& [k, v] : fake.env) exported[k] = v;
  // Feeds the fakes' variables to the config reader through a lookup, so both launchers reach the
  // same fakes without changing the environment of the test process.
  auto configure = [&](app::AppConfig& c) {
    c = app::read_config(
        [&](const char* name) -> std::optional<std::string> {
          auto it = exported.find(name);
          if (it == exported.end()) return std::nullopt;
          return it->second;
        },
        nullptr);
  };
  torv::testing::TestApp leader(configure), member(configure);
  ok(leader, "dev_login_quillory", R"({"username":"alice"})");
  ok(member, "dev_login_quillory", R"({"username":"bob"})");
  const std::string party = Json::parse(ok(leader, "create_party", R"({"name":"Crew"})"))["id"];
  const std::string invite =
      Json::parse(ok(leader, "invite_to_party", R"({"partyId":")" + party + R"(","query":"bob"})"))["id"];
  ok(member, "accept_party_invite", R"({"inviteId":")" + invite + "\"}");
  // Both need a game account to launch, and both must join the room before the deployment so that
  // its announcement can reach them.
  for (auto* app : {&leader, &member}) {
    ok(*app, "add_offline_minecraft_account", R"({"username":"Player"})");
    ok(*app, "start_party_realtime", R"({"partyId":")" + party + "\"}");
  }
  const Json profile =
      Json::parse(ok(leader, "create_profile", R"({"name":"Pack","mcVersion":"torv-fake-1.0","loader":"fabric"})"));
  std::filesystem::create_directories(profile["game_dir"].get<std::string>());
  // The member must be in the room before the announcement goes out.
  ASSERT_TRUE(eventually([&] { return heard(member, "hello") || heard(member, "presence"); }));

  const Json deployed = Json::parse(ok(leader, "deploy_to_party",
                                       R"({"partyId":")" + party + R"(","deployableKind":"profile","deployableId":")" +
                                           profile["id"].get<std::string>() + "\"}"));
  const std::string dep = deployed["deployment_id"];
  ASSERT_TRUE(eventually([&] { return heard(member, dep); }));
  // The command returns a bare JSON string. It names the folder of the member's new profile, which
  // is used below to find its game files.
  const std::string synced = Json::parse(
      ok(member, "pull_party_deployment", R"({"partyId":")" + party + R"(","deploymentId":")" + dep + "\"}"));

  ok(leader, "launch_party_lockstep", R"({"launchInMs":100})");
  for (auto* app : {&leader, &member}) {
    // The member never calls the lockstep command; "launch_at" from the room is its signal, and
    // the leader waits for the same one.
    ASSERT_TRUE(eventually([&] { return heard(*app, "launch_at"); }));
    ok(*app, "launch_synced_party_instance", R"({"partyId":")" + party + "\"}");
  }
  // The fake game writes this file into its game directory, so its presence shows that the game
  // really ran, not just that the launch command was accepted.
  const auto leader_record = std::filesystem::path(profile["game_dir"].get<std::string>()) / "client-record.json";
  const auto member_record = member.data_dir() / "profiles" / synced / ".minecraft" / "client-record.json";
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(leader_record); }));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(member_record); }));
  for (auto* app : {&leader, &member}) {
    // Waits for both games to end before the launchers and their data directories are torn down.
    EXPECT_TRUE(eventually([&] { return !app->events().named("profile-stopped").empty(); }));
    app->call("stop_party_realtime");
  }
}

}  // namespace
