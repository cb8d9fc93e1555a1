// What the deploy and the pull say on the party connection, whatever connection the slot holds:
// the announcement and the leader's parity, and a member's syncing, ready or failed.
#include <gtest/gtest.h>

#include "app/src/wiring/services.hpp"
#include "core/parties/deploy/apply.hpp"
#include "core/parties/deploy/deploy.hpp"
#include "core/parties/realtime/outbound.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/parties/deploy_fixture.hpp"

using namespace torv;
using namespace torv::testing;
using Json = nlohmann::ordered_json;

namespace {

// A connection slot that holds a connection (recording what is sent) or none, or one whose
// queue is closed.
struct Slot {
  enum class State { Open, Empty, Closed } state = State::Open;
  std::vector<std::string> sent;
  parties::PartyConnectionSend sender() {
    return [this](const parties::realtime::OutboundEvent& e) -> std::optional<Result<void>> {
      if (state == State::Empty) return std::nullopt;
      if (state == State::Closed) return fail(CoreError::party(parties::realtime::kPartyConnectionClosed));
      sent.push_back(parties::realtime::encode_outbound_event(e));
      return Result<void>{};
    };
  }
};

struct DeployParity : ::testing::Test {
  fakes::FakePlatform platform;
  fakes::FakeParties parties{platform};
  std::unique_ptr<DeployApp> leader;
  std::string party_id, profile_id;
  Slot slot;

  void SetUp() override {
    add_platform_user(platform, "lead-token", kLeader);
    add_platform_user(platform, "mate-token", kMember);
    platform.start();
    leader = std::make_unique<DeployApp>(platform, kLeader, "lead-token");
    party_id = leader->ok("create_party", R"({"name":"Crew"})")["id"];
    Json p = leader->ok("create_profile", R"({"name":"Pack","mcVersion":"1.20.1"})");
    profile_id = p["id"];
    write_file(std::filesystem::path(p["game_dir"].get<std::string>()) / "mods" / "a.jar");
  }
  Result<parties::DeployResult> deploy() {
    auto& s = leader->app->state();
    parties::DeployServices services{*s.db,         {app::platform_context(s), {}}, s.data_dir,
                                     slot.sender(), *s.party.deployment_id,         *s.party.deploys,
                                     nullptr};
    return parties::deploy_to_party(services, "lead-token", party_id, "profile", profile_id);
  }
};

TEST_F(DeployParity, TheLeaderAnnouncesAndReportsReadyOnAnOpenConnection) {
  auto result = deploy();
  ASSERT_TRUE(result) << result.error().display();
  const auto dep = parties.deployments().back();
  ASSERT_EQ(slot.sent.size(), 2u);
  const Json announce = Json::parse(slot.sent[0]);
  EXPECT_EQ(announce["type"], "announce_deployment");
  EXPECT_EQ(announce["deployment_id"], dep.id);
  EXPECT_EQ(announce["sequence"], dep.sequence);
  EXPECT_EQ(announce["manifest_summary"]["loader"], "vanilla");
  EXPECT_EQ(announce["manifest_summary"]["mod_name"], "Pack");
  EXPECT_EQ(announce["manifest_summary"]["modrinth_mods_count"], 1);
  EXPECT_EQ(announce["manifest_summary"]["size_bytes"], dep.size_bytes);
  EXPECT_EQ(slot.sent[1], R"({"type":"parity_status","deployment_id":")" + dep.id +
                              R"x(","status":"ready","detail":"leader (source of deploy)"})x");
}

TEST_F(DeployParity, WithoutAConnectionTheDeploySucceedsAndAClosedOneFailsItAfterTheStateRow) {
  slot.state = Slot::State::Empty;
  auto result = deploy();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(leader->app->state().party.deployment_id->get(), result->deployment_id);

  slot.state = Slot::State::Closed;
  auto closed = deploy();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "Party error: Party connection is closed");
  const auto dep = parties.deployments().back();
  EXPECT_NE(leader->state_row(party_id).find("|" + dep.id + "|"), std::string::npos);
  EXPECT_EQ(leader->app->state().party.deployment_id->get(), result->deployment_id);
}

TEST_F(DeployParity, AMemberSaysSyncingThenReadyOrFailed) {
  parties.add_member(party_id, kMember);
  ASSERT_TRUE(deploy());
  const std::string dep = parties.deployments().back().id;
  DeployApp member(platform, kMember, "mate-token");
  member.ok("get_party", R"({"partyId":")" + party_id + "\"}");
  auto& s = member.app->state();
  parties::ApplyServices services{*s.db, app::platform_context(s), s.data_dir};
  auto pull = [&](const std::optional<std::string>& expected) {
    slot.sent.clear();
    return parties::pull_party_deployment(services, slot.sender(), *s.party.deployment_id, "mate-token", party_id,
                                          expected, nullptr);
  };

  auto synced = pull(std::nullopt);
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(slot.sent,
            (std::vector<std::string>{
                R"({"type":"parity_status","deployment_id":"","status":"syncing","detail":"downloading bundle"})",
                R"({"type":"parity_status","deployment_id":")" + dep + R"(","status":"ready"})"}));
  EXPECT_EQ(s.party.deployment_id->get(), dep);

  auto failed = pull("stale");
  const std::string text =
      "Party error: Current deployment (" + dep + ") doesn't match announced (stale); reannouncing may be needed";
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), text);
  EXPECT_EQ(slot.sent,
            (std::vector<std::string>{
                R"({"type":"parity_status","deployment_id":"stale","status":"syncing","detail":"downloading bundle"})",
                R"({"type":"parity_status","deployment_id":"stale","status":"failed","detail":")" + text + "\"}"}));
}

}  // namespace
