// The party realtime commands on one application state against the fake party room: start and
// stop, the identity sent first, chat, lockstep launches, the deployment slot the forwarder
// keeps, and what reaches the window as "party-realtime".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/src/wiring/party_realtime.hpp"
#include "core/auth/quillory.hpp"
#include "core/log/live.hpp"
#include "tests/fakes/party/fake_party.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace rt = parties::realtime;

namespace {

// Command results are compared as text: "err:" and the message for a failure, "ok:" and the JSON
// value for a success.
const std::string kSignedOut = "err:Not signed in to Quillory. Please sign in again.";
const std::string kNotConnected = "err:Party realtime is not connected";
const std::string kNoDeployment = "err:No active deployment to launch";

// Polls for up to about ten seconds, 1000 tries 10 ms apart, with one last check at the end. Most
// effects here happen on other threads, so tests wait for a condition instead of sleeping for a
// fixed time.
template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The room is declared before the app so that it is destroyed after it: members go in reverse
// order, and the app may still be connected when the test ends.
struct RealtimeApp : ::testing::Test {
  fakes::FakePartyService room;
  std::unique_ptr<torv::testing::TestApp> app;

  void SetUp() override {
    room.start();
    // The room has to be started first, since its address goes into the configuration the app is
    // built with.
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) { c.party_ws_url = room.base_url(); });
    // A short backoff unit keeps the reconnect test from waiting through real delays.
    app->state().timings.party_connection.backoff_unit = 1ms;
  }
  // Stores the account through the app's own database and secret store, where the commands look
  // for it, so no login is involved.
  void sign_in() {
    auth::QuilloryAccount a{"u-me", "me@example.test", std::nullopt, "me", std::nullopt, 4'000'000'000};
    ASSERT_TRUE(app->state().db->with(
        [&](state::Connection& c) { return auth::save_quillory_account(c, *app->state().secrets, a); }));
  }
  // The rows differ only in id, name, active flag and update time. The token expiry is 0 in each,
  // and the account is announced all the same.
  void add_account(const std::string& id, const std::string& name, int active, std::int64_t updated_at) {
    ASSERT_TRUE(app->state().db->with([&](state::Connection& c) {
      return c.execute(
          "INSERT INTO minecraft_account (id, username, access_token, refresh_token, token_expires_at, "
          "is_active, updated_at) VALUES (?1, ?2, 'x', 'y', 0, ?3, ?4)",
          id, name, active, updated_at);
    }));
  }
  std::string call(const std::string& name, const std::string& args = "{}") { return app->call(name, args); }
  // The "party-realtime" payloads so far, each reduced to its kind or type (and a chat's body).
  std::vector<std::string> window() {
    std::vector<std::string> out;
    for (const auto& e : app->events().named("party-realtime")) {
      Json j = Json::parse(e.payload);
      // Statuses have a "kind" and messages a "type", so one of the two keys always names the
      // event.
      std::string s = j.contains("kind") ? j["kind"].get<std::string>() : j["type"].get<std::string>();
      if (s == "chat") s += " " + j["body"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  // Looks through everything emitted so far, so an event that already happened satisfies it at
  // once. To wait for a later event, a test needs a text that is new, such as its own chat body.
  bool window_has(const std::string& e) {
    return eventually([&] {
      // One snapshot supplies both iterators; two calls to window() would give iterators into
      // different vectors.
      auto w = window();
      return std::find(w.begin(), w.end(), e) != w.end();
    });
  }
  // The texts the room received of one type.
  std::vector<std::string> received(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& t : room.received_texts())
      if (t.find("\"type\":\"" + type + "\"") != std::string::npos) out.push_back(t);
    return out;
  }
};

// Shows which check wins when several would fail. A blank chat reports the missing connection,
// although a connected one accepts it silently, and a launch reports the missing deployment before
// the missing connection. Arguments are decoded earlier still: 1000.0 is refused for not being an
// integer. Stopping twice is no error.
TEST_F(RealtimeApp, RefusalsWithoutSignInConnectionOrDeployment) {
  EXPECT_EQ(call("start_party_realtime", R"({"partyId":"p1"})"), kSignedOut);
  EXPECT_EQ(call("send_party_chat", R"({"body":"   "})"), kNotConnected);
  EXPECT_EQ(call("clear_party_chat"), kNotConnected);
  EXPECT_EQ(call("launch_party_lockstep"), kNoDeployment);
  EXPECT_EQ(call("stop_party_realtime"), "ok:null");
  EXPECT_EQ(call("stop_party_realtime"), "ok:null");
  EXPECT_EQ(call("launch_party_lockstep", R"({"launchInMs":1000.0})").rfind("err:invalid args `launchInMs`", 0), 0u);
  // None of the refused calls may have reached the room.
  EXPECT_EQ(room.accepted(), 0u);
}

TEST_F(RealtimeApp, StartSendsIdentityFirstThenChatRoundTrips) {
  sign_in();
  ASSERT_EQ(call("start_party_realtime", R"({"partyId":"p1"})"), "ok:null");
  // Sent without waiting for the connection to come up; the identity must still reach the room
  // before it.
  EXPECT_EQ(call("send_party_chat", R"({"body":"  hello  "})"), "ok:null");
  EXPECT_EQ(call("send_party_chat", R"({"body":" \t\n"})"), "ok:null");
  EXPECT_EQ(call("send_party_chat", Json{{"body", std::string(2001, 'x')}}.dump()),
            "err:Party error: Chat message too long");
  EXPECT_EQ(call("clear_party_chat"), "ok:null");
  // The clear is the last message sent, so once its answer is back the room has received
  // everything before it and the lists below are complete.
  ASSERT_TRUE(window_has("chat_cleared"));
  const auto texts = room.received_texts();
  // Without a Minecraft account the identity goes out as nulls, before anything else.
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"type":"set_mc_info","mc_uuid":null,"mc_username":null})",
                                             R"({"type":"chat","body":"hello"})", R"({"type":"clear_chat"})"}));
  EXPECT_EQ(window(), (std::vector<std::string>{"connecting", "connected", "hello", "presence_update", "chat hello",
                                                "chat_cleared"}));
  EXPECT_EQ(call("stop_party_realtime"), "ok:null");
  // Checked without polling: "stopped" has to be in the window by the time the stop call returns.
  EXPECT_EQ(window().back(), "stopped");
  EXPECT_EQ(call("send_party_chat", R"({"body":"late"})"), kNotConnected);
}

// "Off" has the latest update time, 300, but is not active, so the choice is between 100 and 200
// and falls on "New".
TEST_F(RealtimeApp, TheNewestActiveAccountIsAnnouncedOnEveryConnection) {
  sign_in();
  add_account("uuid-old", "Old", 1, 100);
  add_account("uuid-new", "New", 1, 200);
  add_account("uuid-off", "Off", 0, 300);
  ASSERT_EQ(call("start_party_realtime", R"({"partyId":"p1"})"), "ok:null");
  // The first identity must have arrived before the session is dropped, or the count of two at the
  // end would prove nothing about the reconnect.
  ASSERT_TRUE(eventually([&] { return received("set_mc_info").size() == 1; }));
  // The service drops the session and forgets who is playing: the reconnect says it again, so
  // the others do not see the member without an account.
  room.send_to_all(fakes::FakePartyService::close(1001, "restart"));
  ASSERT_TRUE(window_has("reconnecting"));
  ASSERT_TRUE(eventually([&] { return room.open_connections() == 1; }));
  EXPECT_EQ(call("send_party_chat", R"({"body":"after"})"), "ok:null");
  // The identity goes out first on a connection, so once this chat has come back the second
  // identity must be there too.
  ASSERT_TRUE(window_has("chat after"));
  const std::string identity = R"({"type":"set_mc_info","mc_uuid":"uuid-new","mc_username":"New"})";
  EXPECT_EQ(received("set_mc_info"), (std::vector<std::string>{identity, identity}));
}

TEST_F(RealtimeApp, LockstepUsesTheAnnouncedDeploymentUntilStopOrAnotherParty) {
  sign_in();
  auto& s = app->state();
  ASSERT_EQ(call("start_party_realtime", R"({"partyId":"p1"})"), "ok:null");
  ASSERT_TRUE(window_has("hello"));
  // The hello of a fresh room names no deployment, so being connected is not enough to launch.
  EXPECT_EQ(call("launch_party_lockstep"), kNoDeployment);
  rt::ManifestSummary summary{std::nullopt, "Mod", "1.21", "fabric", std::nullopt, std::nullopt, std::nullopt, 7};
  // Announces through the app's live connection instead of a command; the deployment only becomes
  // known when the room sends the announcement back.
  ASSERT_TRUE(rt::send_on_party_connection(
      *s.party.connection, [&](rt::OutboundQueue& q) { return rt::send_announce_deployment(q, "d1", 1, summary); }));
  ASSERT_TRUE(window_has("deployment_announce"));
  // Waited for separately, because seeing the event in the window does not by itself promise that
  // the slot has been written.
  ASSERT_TRUE(eventually([&] { return s.party.deployment_id->get() == "d1"; }));
  EXPECT_EQ(call("launch_party_lockstep"), "ok:null");
  EXPECT_EQ(call("launch_party_lockstep", R"({"launchInMs":-5})"), "ok:null");
  ASSERT_TRUE(eventually([&] { return received("launch_now").size() == 2; }));
  // Without launchInMs the key is left out of the message, and -5 is passed on unchanged.
  EXPECT_EQ(received("launch_now"), (std::vector<std::string>{R"({"type":"launch_now","deployment_id":"d1"})",
                                                              R"({"type":"launch_now","deployment_id":"d1",)"
                                                              R"("launch_in_ms":-5})"}));
  ASSERT_TRUE(window_has("launch_at"));

  // Another party: the old connection has ended before the new one is made, and the deployment
  // is forgotten until the new party's hello says otherwise.
  ASSERT_EQ(call("start_party_realtime", R"({"partyId":"p2"})"), "ok:null");
  // No polling: the slot must already be empty when the start call returns, or a launch right
  // after it could name the old party's deployment.
  EXPECT_EQ(s.party.deployment_id->get(), std::nullopt);
  // Also makes index 1 below valid.
  ASSERT_TRUE(eventually([&] { return room.upgrade_requests().size() == 2; }));
  EXPECT_EQ(room.closes_received(), (std::vector<std::string>{"none"}));
  EXPECT_NE(room.upgrade_requests()[1].find("GET /parties/p2/ws "), std::string::npos);
  auto w = window();
  auto stopped = std::find(w.begin(), w.end(), "stopped");
  ASSERT_NE(stopped, w.end());
  // The two events are neighbours, so nothing from the old party reaches the window between its
  // end and the new attempt.
  EXPECT_EQ(*std::next(stopped), "connecting");
  EXPECT_EQ(call("launch_party_lockstep"), kNoDeployment);

  // The first party's deployment again, then a stop forgets it.
  ASSERT_TRUE(rt::send_on_party_connection(
      *s.party.connection, [&](rt::OutboundQueue& q) { return rt::send_announce_deployment(q, "d2", 2, summary); }));
  ASSERT_TRUE(eventually([&] { return s.party.deployment_id->get() == "d2"; }));
  EXPECT_EQ(call("stop_party_realtime"), "ok:null");
  EXPECT_EQ(call("launch_party_lockstep"), kNoDeployment);
}

TEST_F(RealtimeApp, LogSubscriptionsAndThePumpFollowTheConnection) {
  sign_in();
  auto& s = app->state();
  // Set before the start so that the pump begins with the short tick.
  s.timings.party_pump.tick = 20ms;
  EXPECT_EQ(call("subscribe_party_logs", R"({"targetUserId":"me"})"), kNotConnected);
  EXPECT_EQ(call("unsubscribe_party_logs", R"({"targetUserId":"me"})"), kNotConnected);
  ASSERT_EQ(call("start_party_realtime", R"({"partyId":"p1"})"), "ok:null");
  // The room knows this player as "me" (its token); a member may follow its own log.
  EXPECT_EQ(call("subscribe_party_logs", R"({"targetUserId":"me"})"), "ok:null");
  ASSERT_TRUE(window_has("log_subscription_ack"));

  // A game line holding a token leaves the machine redacted, and comes back to the subscriber.
  log::publish_log_line(*s.log_tx, "inst-1", "client", "Launching with --accessToken abc.def-123");
  ASSERT_TRUE(window_has("log_chunk_broadcast"));
  // Redaction happens before sending: the text the room itself received no longer holds the token.
  EXPECT_EQ(received("log_chunk"),
            (std::vector<std::string>{R"({"type":"log_chunk","instance_id":"inst-1",)"
                                      R"("lines":["Launching with --accessToken <redacted>"]})"}));
  const auto broadcast = app->events().named("party-realtime");
  auto it = std::find_if(broadcast.begin(), broadcast.end(),
                         [](const auto& e) { return e.payload.find("log_chunk_broadcast") != std::string::npos; });
  ASSERT_NE(it, broadcast.end());
  EXPECT_NE(it->payload.find(R"("user_id":"me","handle":"me","instance_id":"inst-1",)"
                             R"("lines":["Launching with --accessToken <redacted>"])"),
            std::string::npos)
      << it->payload;

  // Unsubscribed: the next line reaches the room but is not relayed back.
  EXPECT_EQ(call("unsubscribe_party_logs", R"({"targetUserId":"me"})"), "ok:null");
  // The room must have handled the unsubscribe before the next line is published, or relaying that
  // line would be legitimate.
  ASSERT_TRUE(eventually([&] { return received("unsubscribe_logs").size() == 1; }));
  log::publish_log_line(*s.log_tx, "inst-1", "client", "second");
  ASSERT_TRUE(eventually([&] { return received("log_chunk").size() == 2; }));
  // The absence of an event cannot be waited for. This chat follows the second chunk, so once it
  // is back a relayed chunk would already be in the window, and the count of one is meaningful.
  EXPECT_EQ(call("send_party_chat", R"({"body":"marker"})"), "ok:null");
  ASSERT_TRUE(window_has("chat marker"));
  auto w = window();
  EXPECT_EQ(std::count(w.begin(), w.end(), "log_chunk_broadcast"), 1);

  // Stopped: no pump is left. A new start runs exactly one again.
  EXPECT_EQ(call("stop_party_realtime"), "ok:null");
  EXPECT_EQ(s.party.pump->get().has_value(), false);
  ASSERT_EQ(call("start_party_realtime", R"({"partyId":"p1"})"), "ok:null");
  EXPECT_TRUE(s.party.pump->get().has_value());
  // The second identity belongs to the new connection: one was sent for each start.
  ASSERT_TRUE(eventually([&] { return room.open_connections() == 1 && received("set_mc_info").size() == 2; }));
  log::publish_log_line(*s.log_tx, "inst-2", "server", "third");
  ASSERT_TRUE(eventually([&] { return received("log_chunk").size() == 3; }));
  EXPECT_EQ(call("send_party_chat", R"({"body":"marker 2"})"), "ok:null");
  ASSERT_TRUE(window_has("chat marker 2"));
  EXPECT_EQ(received("log_chunk").back(), R"({"type":"log_chunk","instance_id":"inst-2","lines":["third"]})");
  // A pump left over from the first start would have sent "third" as well, making four chunks
  // instead of three.
  EXPECT_EQ(received("log_chunk").size(), 3u);
}

// Calls the forwarder directly, without an app or a room, so each step's effect on the slot can be
// read at once.
TEST(PartyRealtimeForwarder, PassesEveryEventAndKeepsTheDeploymentSlot) {
  runtime::RecordingEventSink events;
  // Starts with a value so that leaving the slot alone can be told from clearing it.
  auto slot = std::make_shared<parties::DeploymentSlot>(std::optional<std::string>("before"));
  auto emit = [&](rt::RealtimeEvent e) { parties::emit_party_realtime_event(events, slot, e); };
  rt::inbound::Hello hello;
  hello.current_deployment = rt::CurrentDeploymentDto{"d-hello", 3, "u1", {}, 10, std::nullopt};
  // Has no current_deployment, which must clear the slot and not keep the previous value.
  rt::inbound::Hello empty_hello;
  struct Step {
    rt::RealtimeEvent event;
    std::optional<std::string> slot_after;
  };
  // Only a hello or an announcement may change the slot. The launch and parity steps carry the id
  // "other", which would show up if the forwarder took a deployment from any message that has one.
  const std::vector<Step> steps = {
      {rt::RealtimeStatus{rt::status::Disconnected{"stream ended"}}, "before"},
      {rt::InboundEvent{hello}, "d-hello"},
      {rt::InboundEvent{rt::inbound::LaunchAt{"other", 5, 6}}, "d-hello"},
      {rt::InboundEvent{rt::ParityDto{"u", "h", "other", "ready", std::nullopt, 1}}, "d-hello"},
      {rt::InboundEvent{rt::inbound::DeploymentAnnounce{"d-new", 4, "u", "h", {}, 9}}, "d-new"},
      {rt::RealtimeStatus{rt::status::Reconnecting{2, 2}}, "d-new"},
      {rt::InboundEvent{empty_hello}, std::nullopt},
  };
  for (const auto& step : steps) {
    emit(step.event);
    // Written before the call returns, so back-to-back events leave the last one's deployment.
    EXPECT_EQ(slot->get(), step.slot_after) << rt::write_realtime_event(step.event);
  }
  const auto sent = events.named("party-realtime");
  // Asserted before the indexing below, and proof that events which leave the slot alone are still
  // passed on, once each.
  ASSERT_EQ(sent.size(), steps.size());
  EXPECT_EQ(sent[0].payload, R"({"kind":"disconnected","reason":"stream ended"})");
  EXPECT_EQ(sent[5].payload, R"({"kind":"reconnecting","attempt":2,"delay_secs":2})");
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(sent[i].payload, rt::write_realtime_event(steps[i].event));
}

}  // namespace
