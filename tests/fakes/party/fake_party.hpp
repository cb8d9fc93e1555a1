#pragma once
// A loopback fake of the party realtime service: one WebSocket room per party at
// "/parties/{party}/ws" (ws, or wss with the test CA), and the stored member logs at
// "/parties/{party}/members/{member}/logs" on the same port.
//
// The room greets each member with "hello", echoes chat to everyone, relays deployment
// announcements, parity reports, lockstep launches and chat clearing, answers application pings,
// acknowledges log subscriptions and relays each member's log chunks to the members subscribed
// to it (a member may subscribe to itself), keeping the relayed lines for the member-log fetch.
//
// Fault switches let tests see what a client does with a refused upgrade, a silent server,
// scripted frames and closes, or a cut connection. The Beast/Asio code stays in the .cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/platform/users.hpp"

namespace torv::fakes {

class FakePartyService {
 public:
  enum class Scheme { Ws, Wss };
  // Who a bearer token belongs to; none refuses the upgrade with 401. The default takes the
  // token itself as the user id and handle.
  using Identify = std::function<std::optional<PlatformUser>(const std::string& authorization)>;

  struct Frame {
    // CloseKeepOpen: a close frame with `code` and `text`, after which the connection is neither
    // read nor ended (a misbehaving service, a proxy, a half-open network); the TCP connection
    // stays open until the service stops.
    enum class Kind { Text, Binary, Ping, Pong, Close, CloseEmpty, Cut, CloseKeepOpen };
    Kind kind = Kind::Text;
    std::string text;        // the payload (or the close reason)
    std::uint16_t code = 0;  // Close and CloseKeepOpen only
  };
  static Frame of(Frame::Kind kind, std::string payload = {}) {
    Frame f;
    f.kind = kind;
    f.text = std::move(payload);
    return f;
  }
  static Frame text(std::string t) { return of(Frame::Kind::Text, std::move(t)); }
  static Frame close(std::uint16_t code, std::string reason = {}, Frame::Kind kind = Frame::Kind::Close) {
    Frame f = of(kind, std::move(reason));
    f.code = code;
    return f;
  }

  struct Received {
    std::string user_id;
    std::string text;
  };

  explicit FakePartyService(Scheme scheme = Scheme::Ws, Identify identify = {});
  ~FakePartyService();
  FakePartyService(const FakePartyService&) = delete;
  FakePartyService& operator=(const FakePartyService&) = delete;

  // Listens on 127.0.0.1 (a free port, or `port` when given).
  void start(std::uint16_t port = 0);
  std::uint16_t port() const;
  // "ws://127.0.0.1:N" or "wss://127.0.0.1:N".
  std::string base_url() const;

  // Fault switches.
  // Answers every upgrade with this status and an empty body (101: the normal upgrade).
  void set_upgrade_status(int status);
  // Accepts connections and then never reads or answers.
  void set_silent(bool silent);
  // The next connection to open gets these frames in place of its "hello" (then it stays a
  // member of the room, unless a frame ended it). Several calls queue for several connections.
  void script_next_connection(std::vector<Frame> frames);
  // Sends a frame to every open connection.
  void send_to_all(const Frame& frame);
  // While set, the service ends connections with a close frame of this code and reason and
  // leaves TCP open (Frame::Kind::CloseKeepOpen): the open ones when it is switched on (or to
  // another code), each later one right after its greeting. From that moment it reads nothing
  // more of the connection. None switches it off.
  void set_close_keep_open(std::optional<std::uint16_t> code, std::string reason = {});

  // What was seen, in arrival order.
  std::vector<std::string> upgrade_requests() const;  // raw request heads
  std::vector<Received> received() const;             // text frames of every connection
  std::vector<std::string> received_texts() const;
  // The client's close frames: "none" for one without code, else the code in decimal.
  std::vector<std::string> closes_received() const;
  std::size_t app_pings() const;
  std::size_t pongs_received() const;
  std::size_t accepted() const;  // TCP connections, upgraded or not
  std::size_t open_connections() const;

  // Waits (up to `limit`) until `done` holds; checked whenever something happens.
  // The limit is a hang guard, generous for a loaded machine.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // Lines the member-log fetch answers for a member (relayed log chunks are added to them).
  void seed_member_log(const std::string& party_id, const std::string& user_id, std::vector<std::string> bodies);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace torv::fakes
