// The party connection against the fake party service: the upgrade request, the session (pings,
// frames, ends), back-off, stopping in each phase, tokens and wss. Waits are shortened through
// the connection's options; nothing here measures time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/parties/realtime/connection.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/fakes/party/fake_party.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::parties::realtime {
namespace {

using fakes::FakePartyService;
using Frame = FakePartyService::Frame;
using namespace std::chrono_literals;

// Each event in a short form: the status kind (with its values) or "msg <type>".
std::string short_form(const RealtimeEvent& e) {
  if (const auto* in = std::get_if<InboundEvent>(&e)) {
    std::string s = "msg " + std::string(inbound_event_type(*in));
    if (const auto* chat = std::get_if<ChatMessage>(in)) s += " " + chat->body;
    return s;
  }
  return std::visit(
      [](const auto& st) -> std::string {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, status::Connecting>) return "connecting";
        if constexpr (std::is_same_v<T, status::Connected>) return "connected";
        if constexpr (std::is_same_v<T, status::Disconnected>) return "disconnected: " + st.reason;
        if constexpr (std::is_same_v<T, status::Reconnecting>)
          return fmt::format("reconnecting {} {}", st.attempt, st.delay_secs);
        if constexpr (std::is_same_v<T, status::Stopped>) return "stopped";
      },
      std::get<RealtimeStatus>(e));
}

class Recorder {
 public:
  RealtimeEventSink sink() {
    return [this](RealtimeEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(short_form(e));
      cv_.notify_all();
    };
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool has(const std::string& e) const {
    auto all = events();
    return std::find(all.begin(), all.end(), e) != all.end();
  }
  // Waits until `e` has been reported `times` times.
  bool wait_for(const std::string& e, std::size_t times = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return std::size_t(std::count(events_.begin(), events_.end(), e)) >= times; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

ConnectionOptions quick() {
  ConnectionOptions o;
  o.backoff_unit = 1ms;
  o.ping_period = 1h;
  o.attempt_limit = 5s;
  o.close_limit = 1s;
  return o;
}

RealtimeTokenSource fixed(std::string token) {
  return [token]() -> Result<std::string> { return token; };
}

TEST(RealtimeConnection, HostHeaderAndLogTruncation) {
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"wss://Party.Example.com/x", "party.example.com"},
      {"wss://h:443/", "h"},
      {"wss://h:8443/", "h:8443"},
      {"ws://h:80/", "h"},
      {"ws://h:443/", "h:443"},
      {"ws://[::1]:9000/p", "[::1]:9000"},
      // The host is the one libcurl reads: "127.0.0.1\" is a user name.
      {"ws://127.0.0.1\\@host.example/", "host.example"},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(party_ws_host_header(url).value(), host) << url;
  const std::pair<std::string, std::string> refused[] = {
      {"nope", "HTTP error: party ws url parse: relative URL without a base"},
      {"mailto:x", "HTTP error: party ws url parse: Unsupported number of slashes following scheme"},
      {"wss:@host.example/x", "HTTP error: party ws url parse: Unsupported number of slashes following scheme"},
      {"file:///x", "HTTP error: party ws url missing host"},
  };
  for (const auto& [url, error] : refused) EXPECT_EQ(party_ws_host_header(url).error().display(), error) << url;

  // The name looked up, the port, TLS and the request target come from that same reading.
  struct Endpoint {
    std::string url;
    bool tls;
    std::string host, port, target;
  } endpoints[] = {
      {"ws://127.0.0.1\\@host.example/p?q=1#f", false, "host.example", "80", "/p?q=1"},
      {"wss://[::1]:9000/parties/a/ws", true, "::1", "9000", "/parties/a/ws"},
      {"WSS://Party.Example.com", true, "party.example.com", "443", "/"},
  };
  for (const auto& e : endpoints) {
    auto got = party_ws_endpoint(e.url);
    ASSERT_TRUE(got) << e.url << ": " << got.error().display();
    EXPECT_EQ(got->tls, e.tls) << e.url;
    EXPECT_EQ(got->host, e.host) << e.url;
    EXPECT_EQ(got->port, e.port) << e.url;
    EXPECT_EQ(got->target, e.target) << e.url;
  }
  EXPECT_EQ(party_ws_endpoint("https://party.example.com/ws").error().display(),
            "HTTP error: party ws connect: URL scheme https is not supported");

  const std::string exact(200, 'a');
  EXPECT_EQ(truncate_for_log(exact, 200), exact);
  EXPECT_EQ(truncate_for_log(exact + "b", 200), exact + "\xE2\x80\xA6");
  // A two-byte character across the limit is left out whole.
  EXPECT_EQ(truncate_for_log(std::string(199, 'a') + "\xC3\xA9", 200), std::string(199, 'a') + "\xE2\x80\xA6");
}

TEST(RealtimeConnection, UpgradeSessionAndQueuedMessagesInOrder) {
  FakePartyService room;
  room.start();
  Recorder rec;
  auto options = quick();
  options.ping_period = 30ms;
  // Trailing slashes of the base are dropped; the party id goes in as one encoded segment.
  auto handle = spawn_realtime_connection(room.base_url() + "//", "p 1/x", fixed("alice"), rec.sink(), options);
  // Queued before the socket is open: sent once it is, in order.
  ASSERT_TRUE(send_mc_info(handle->outbound(), "uuid-1", "Alice"));
  ASSERT_TRUE(send_party_chat_message(handle->outbound(), "first"));
  ASSERT_TRUE(send_party_chat_message(handle->outbound(), "second"));
  ASSERT_TRUE(rec.wait_for("msg chat second"));
  ASSERT_TRUE(room.wait_until([&] { return room.app_pings() >= 2; }));
  shutdown_realtime(*handle);
  // The thread has ended: sends fail from now on.
  EXPECT_EQ(send_clear_chat(handle->outbound()).error().display(), "Party error: Party connection is closed");

  const auto requests = room.upgrade_requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string prefix = "GET /parties/p%201%2Fx/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(room.port()) +
                             "\r\nAuthorization: Bearer alice\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ";
  ASSERT_EQ(requests[0].substr(0, prefix.size()), prefix);
  // The key is 24 characters of Base64 and nothing follows it.
  EXPECT_EQ(requests[0].size(), prefix.size() + 24 + 4);

  const auto texts = room.received_texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], R"({"type":"set_mc_info","mc_uuid":"uuid-1","mc_username":"Alice"})");
  std::vector<std::string> chats;
  for (const auto& t : texts)
    if (t != R"({"type":"ping"})") chats.push_back(t);
  EXPECT_EQ(chats, (std::vector<std::string>{texts[0], R"({"type":"chat","body":"first"})",
                                             R"({"type":"chat","body":"second"})"}));

  const auto events = rec.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "connecting");
  EXPECT_EQ(events[1], "connected");
  EXPECT_EQ(events[2], "msg hello");
  EXPECT_EQ(events.back(), "stopped");
  // The stop closed with a close frame without code.
  ASSERT_TRUE(room.wait_until([&] { return !room.closes_received().empty(); }));
  EXPECT_EQ(room.closes_received()[0], "none");
}

TEST(RealtimeConnection, RefusedUpgradesBackOffAndRetryForever) {
  FakePartyService room;
  room.set_upgrade_status(401);
  room.start();
  Recorder rec;
  auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), quick());
  ASSERT_TRUE(rec.wait_for("reconnecting 8 30"));
  shutdown_realtime(*handle);
  const std::string refused =
      "disconnected: connect: HTTP error: party ws connect: upgrade answered with HTTP 401 Unauthorized";
  std::vector<std::string> expected;
  const std::vector<int> delays = {1, 2, 4, 8, 16, 30, 30, 30};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    expected.insert(expected.end(), {"connecting", refused, fmt::format("reconnecting {} {}", i + 1, delays[i])});
  }
  auto events = rec.events();
  ASSERT_GE(events.size(), expected.size());
  events.resize(expected.size());
  EXPECT_EQ(events, expected);
  EXPECT_EQ(rec.events().back(), "stopped");
}

TEST(RealtimeConnection, SessionEndsWithTheServiceReasonAndReconnectsAfterOneSecond) {
  struct Case {
    Frame end;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back({FakePartyService::close(1000), "1000: "});
  cases.push_back({FakePartyService::close(4001, "bye"), "4001: bye"});
  cases.push_back({FakePartyService::of(Frame::Kind::CloseEmpty), "no reason"});
  cases.push_back({FakePartyService::of(Frame::Kind::Cut), "stream ended"});
  // A service that closes but never ends TCP: the session ends at the close limit all the same.
  cases.push_back({FakePartyService::close(1000, "bye", Frame::Kind::CloseKeepOpen), "1000: bye"});
  for (const auto& c : cases) {
    FakePartyService room;
    room.start();
    room.script_next_connection({c.end});
    Recorder rec;
    auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), quick());
    // The room greets the second connection, which proves the reconnect.
    ASSERT_TRUE(rec.wait_for("msg hello")) << c.reason;
    shutdown_realtime(*handle);
    auto events = rec.events();
    ASSERT_GE(events.size(), 6u);
    events.resize(6);
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connected", "disconnected: " + c.reason,
                                                "reconnecting 1 1", "connecting", "connected"}));
  }
}

TEST(RealtimeConnection, MessagesQueuedAfterACloseThatKeepsTcpOpenGoOutOnTheNextConnection) {
  FakePartyService room;
  room.start();
  room.script_next_connection({FakePartyService::close(1000, "bye", Frame::Kind::CloseKeepOpen)});
  Recorder rec;
  auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), quick());
  ASSERT_TRUE(rec.wait_for("disconnected: 1000: bye"));
  ASSERT_TRUE(send_party_chat_message(handle->outbound(), "after the close"));
  ASSERT_TRUE(room.wait_until([&] { return room.received_texts().size() == 1; }));
  EXPECT_NE(room.received_texts()[0].find("after the close"), std::string::npos);
  shutdown_realtime(*handle);
  EXPECT_EQ(rec.events().back(), "stopped");
}

// While the service ends every session with a close and leaves TCP open, each new session
// takes what is queued and the service never reads it. The chat is sent again until a session
// relays it, and every session starts with the player's game identity, so the other member
// gets both once the fault is gone.
TEST(RealtimeConnection, AChatSentDuringACloseThatKeepsTcpOpenReachesTheOthersAfterIt) {
  FakePartyService room;
  room.start();
  Recorder alice_events, bob_events;
  // What bob's window shows as chat: messages as they come, and the recent chat of a greeting
  // (bob may be between sessions when the chat goes round).
  std::mutex chat_mutex;
  std::condition_variable chat_cv;
  std::vector<std::string> bob_chat;
  auto bob_sink = [&, inner = bob_events.sink()](RealtimeEvent e) {
    if (const auto* in = std::get_if<InboundEvent>(&e)) {
      std::lock_guard lock(chat_mutex);
      if (const auto* chat = std::get_if<ChatMessage>(in)) bob_chat.push_back(chat->body);
      if (const auto* hello = std::get_if<inbound::Hello>(in))
        for (const auto& c : hello->recent_chat) bob_chat.push_back(c.body);
      chat_cv.notify_all();
    }
    inner(std::move(e));
  };
  auto options = quick();
  options.close_limit = 200ms;
  auto alice = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), alice_events.sink(), options);
  ASSERT_TRUE(send_mc_info(alice->outbound(), "uuid-1", "Alice"));
  ASSERT_TRUE(alice_events.wait_for("msg hello"));
  auto bob = spawn_realtime_connection(room.base_url(), "p1", fixed("bob"), bob_sink, options);
  ASSERT_TRUE(bob_events.wait_for("msg hello"));

  room.set_close_keep_open(1000, "fault");
  const std::string closed = "disconnected: 1000: fault";
  ASSERT_TRUE(alice_events.wait_for(closed));
  ASSERT_TRUE(send_party_chat_message(alice->outbound(), "during the fault"));
  // Two more sessions end at the fault: each took the chat and the service read none of it.
  ASSERT_TRUE(alice_events.wait_for(closed, 3));
  room.set_close_keep_open(std::nullopt);

  {
    std::unique_lock lock(chat_mutex);
    ASSERT_TRUE(chat_cv.wait_for(
        lock, 10s, [&] { return std::find(bob_chat.begin(), bob_chat.end(), "during the fault") != bob_chat.end(); }));
  }
  shutdown_realtime(*alice);
  shutdown_realtime(*bob);
  std::vector<std::string> from_alice;
  for (const auto& r : room.received())
    if (r.user_id == "alice" && r.text != R"({"type":"ping"})") from_alice.push_back(r.text);
  const std::string identity = R"({"type":"set_mc_info","mc_uuid":"uuid-1","mc_username":"Alice"})";
  // The first session's identity, then the session after the fault: identity first, the chat once.
  EXPECT_EQ(from_alice, (std::vector<std::string>{identity, identity, R"({"type":"chat","body":"during the fault"})"}));
}

// Once the connection has stopped, nothing queued would go out: a send says so.
TEST(RealtimeConnection, ASendAfterTheStopIsRefused) {
  FakePartyService room;
  room.start();
  Recorder rec;
  std::optional<OutboundQueue*> queue;
  std::mutex m;
  std::optional<std::string> answer;
  auto sink = [&, inner = rec.sink()](RealtimeEvent e) {
    const bool stopped = short_form(e) == "stopped";
    inner(std::move(e));
    std::lock_guard lock(m);
    if (!stopped || !queue) return;
    auto sent = send_party_chat_message(**queue, "after the stop");
    answer = sent ? "ok" : sent.error().display();
  };
  auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), sink, quick());
  {
    std::lock_guard lock(m);
    queue = &handle->outbound();
  }
  ASSERT_TRUE(rec.wait_for("msg hello"));
  shutdown_realtime(*handle);
  std::lock_guard lock(m);
  EXPECT_EQ(answer, "Party error: Party connection is closed");
}

TEST(RealtimeConnection, FramesThatAreNoMessageChangeNothing) {
  FakePartyService room;
  room.start();
  const std::string junk = "{\"type\":\"nope\",\"pad\":\"" + std::string(300, 'x') + "\"}";
  std::vector<Frame> frames;
  frames.push_back(FakePartyService::of(Frame::Kind::Binary, "bin"));
  frames.push_back(FakePartyService::of(Frame::Kind::Pong, "p"));
  frames.push_back(FakePartyService::text(junk));
  frames.push_back(FakePartyService::of(Frame::Kind::Ping, "are you there"));
  frames.push_back(FakePartyService::text(R"({"type":"pong","at":5})"));
  room.script_next_connection(frames);
  testing::LogCapture log;
  Recorder rec;
  auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), quick());
  ASSERT_TRUE(rec.wait_for("msg pong"));
  ASSERT_TRUE(room.wait_until([&] { return room.pongs_received() >= 1; }));
  shutdown_realtime(*handle);
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"connecting", "connected", "msg pong", "stopped"}));
  const std::string warn_prefix = "warning party WS: unrecognized frame: ";
  const std::string text = log.text();
  const auto at = text.find(warn_prefix);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("; payload=" + junk.substr(0, 200) + "\xE2\x80\xA6"), std::string::npos) << line;
  EXPECT_TRUE(log.has("info party WS: stopped (local)"));
  EXPECT_EQ(text.find("Bearer"), std::string::npos);
}

TEST(RealtimeConnection, StopDuringBackOffOrAttemptEndsWithoutReconnecting) {
  {
    // The back-off wait is an hour: the stop cuts it short.
    FakePartyService room;
    room.set_upgrade_status(403);
    room.start();
    testing::LogCapture log;
    Recorder rec;
    auto options = quick();
    options.backoff_unit = 1h;
    auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), options);
    ASSERT_TRUE(rec.wait_for("reconnecting 1 1"));
    // A message queued meanwhile wakes the thread but does not end the wait.
    ASSERT_TRUE(send_party_chat_message(handle->outbound(), "while down"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.events().size(), 3u);
    shutdown_realtime(*handle);
    auto events = rec.events();
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), "stopped");
    EXPECT_FALSE(log.has("info party WS: stopped (local)"));
  }
  {
    // A silent service: the attempt runs into its limit, then the stop is seen. The limit is
    // long enough that the stop is surely asked for while the attempt still waits, even when
    // this thread is held up on a loaded machine.
    FakePartyService room;
    room.set_silent(true);
    room.start();
    Recorder rec;
    auto options = quick();
    options.attempt_limit = 5s;
    options.backoff_unit = 1h;
    auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), options);
    ASSERT_TRUE(room.wait_until([&] { return room.accepted() >= 1; }));
    shutdown_realtime(*handle);
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"connecting",
                                                      "disconnected: connect: HTTP error: party ws connect: "
                                                      "no upgrade within 5000 ms",
                                                      "stopped"}));
  }
}

TEST(RealtimeConnection, DroppedHandleStopsLikeAStop) {
  FakePartyService room;
  room.start();
  Recorder rec;
  auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), quick());
  ASSERT_TRUE(rec.wait_for("msg hello"));
  handle.reset();
  EXPECT_EQ(rec.events().back(), "stopped");
  ASSERT_TRUE(room.wait_until([&] { return !room.closes_received().empty(); }));
  EXPECT_EQ(room.closes_received()[0], "none");
}

TEST(RealtimeConnection, EachAttemptTakesTheCurrentToken) {
  FakePartyService room(FakePartyService::Scheme::Ws,
                        [](const std::string& auth) -> std::optional<fakes::PlatformUser> {
                          if (auth == "Bearer fresh") return fakes::PlatformUser{"u1", "alice"};
                          return std::nullopt;
                        });
  room.start();
  Recorder rec;
  std::mutex m;
  std::vector<Result<std::string>> tokens = {"stale", fail(CoreError::auth("offline")), "fresh"};
  std::size_t next = 0;
  RealtimeTokenSource source = [&]() -> Result<std::string> {
    std::lock_guard lock(m);
    return tokens[std::min(next++, tokens.size() - 1)];
  };
  auto handle = spawn_realtime_connection(room.base_url(), "p1", source, rec.sink(), quick());
  ASSERT_TRUE(rec.wait_for("msg hello"));
  shutdown_realtime(*handle);
  std::vector<std::string> auth;
  for (const auto& r : room.upgrade_requests()) {
    const auto at = r.find("Authorization: ");
    auth.push_back(r.substr(at + 15, r.find("\r\n", at) - at - 15));
  }
  // A source that fails keeps the previous token for that attempt.
  EXPECT_EQ(auth, (std::vector<std::string>{"Bearer stale", "Bearer stale", "Bearer fresh"}));
}

TEST(RealtimeConnection, WssTrustsTheConfiguredCaOnly) {
  FakePartyService room(FakePartyService::Scheme::Wss);
  room.start();
  {
    Recorder rec;
    auto options = quick();
    options.extra_ca_file = fakes::test_tls().ca_file;
    auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), options);
    ASSERT_TRUE(send_party_chat_message(handle->outbound(), "over tls"));
    ASSERT_TRUE(rec.wait_for("msg chat over tls"));
    shutdown_realtime(*handle);
  }
  {
    Recorder rec;
    auto handle = spawn_realtime_connection(room.base_url(), "p1", fixed("alice"), rec.sink(), quick());
    ASSERT_TRUE(rec.wait_for("reconnecting 1 1"));
    shutdown_realtime(*handle);
    const auto events = rec.events();
    EXPECT_EQ(events[1].rfind("disconnected: connect: HTTP error: party ws connect: ", 0), 0u) << events[1];
    EXPECT_FALSE(rec.has("connected"));
  }
}

}  // namespace
}  // namespace torv::parties::realtime
