// The connection thread. Everything it waits on (name lookup, socket, timers, the stop and the
// outbound queue) is an event of one io_context that only this thread runs, so a session never
// needs a lock of its own: the stop and the queue wake it by posting into that context.
#include "core/parties/realtime/connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <limits>
#include <utility>
#include <variant>

#include "core/net/http_client.hpp"

namespace torv::parties::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kConnectingLog = "party WS: connecting to {}";
constexpr const char* kConnectedLog = "party WS: connected to {}";
constexpr const char* kRecvLog = "party WS: recv {}";
constexpr const char* kUnrecognizedLog = "party WS: unrecognized frame: {}; payload={}";
constexpr const char* kStoppedLog = "party WS: stopped (local)";
constexpr const char* kDisconnectedLog = "party WS: disconnected \xE2\x80\x94 {}";
constexpr const char* kConnectFailedLog = "party WS: connect failed \xE2\x80\x94 {}";
constexpr const char* kReconnectingLog = "party WS: reconnecting attempt={} after {}s";
constexpr const char* kChatsAgainLog =
    "party WS: {} chat message(s) not relayed before the session ended; sending "
    "again on the next session";
constexpr std::size_t kFrameLogLimit = 200;
// Chats a session remembers until the service relays them; past that the oldest counts as sent.
constexpr std::size_t kMaxUnrelayedChats = 64;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using AnyWs = std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>>;

// What the thread shares with those who wake it. `kick` is read and written on the thread only.
struct Core {
  asio::io_context ioc;
  std::function<void()> kick;

  static std::function<void()> waker(const std::shared_ptr<Core>& core) {
    return [core] {
      asio::post(core->ioc, [core] {
        if (core->kick) core->kick();
      });
    };
  }
};

struct Endpoint : WsEndpoint {
  std::string authorization;
};

bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

Result<Endpoint> prepare_request(const std::string& url, const std::string& token) {
  TORV_TRY(WsEndpoint where, party_ws_endpoint(url));
  Endpoint e{std::move(where), "Bearer " + token};
  if (!valid_header_value(e.authorization))
    return fail(CoreError::http("party ws req build: invalid header value for Authorization"));
  return e;
}

// Runs handlers until `done`. Past `deadline`, `on_late` runs once; it must make the pending
// operation complete (by cancelling it).
void run_until(asio::io_context& ioc, const bool& done, Clock::time_point deadline,
               const std::function<void()>& on_late) {
  ioc.restart();
  bool late = false;
  while (!done && !ioc.stopped()) {
    if (late) {
      ioc.run_one();
    } else if (ioc.run_one_until(deadline) == 0 && !done && Clock::now() >= deadline) {
      late = true;
      on_late();
      ioc.restart();
    }
  }
}

// The upgrade request exactly as the service expects it: these six headers in this order and
// no other (Beast's own request is rebuilt, its key kept so the answer still checks).
void decorate(websocket::request_type& req, const std::string& host, const std::string& authorization) {
  const std::string key(req[http::field::sec_websocket_key]);
  for (auto f : {http::field::host, http::field::upgrade, http::field::connection, http::field::sec_websocket_key,
                 http::field::sec_websocket_version, http::field::user_agent})
    req.erase(f);
  req.insert(http::field::host, host);
  req.insert(http::field::authorization, authorization);
  req.insert(http::field::connection, "Upgrade");
  req.insert(http::field::upgrade, "websocket");
  req.insert(http::field::sec_websocket_version, "13");
  req.insert(http::field::sec_websocket_key, key);
}

class Attempt {
 public:
  Attempt(Core& core, ssl::context& tls, const Endpoint& e, std::chrono::milliseconds limit)
      : core_(core), tls_(tls), e_(e), deadline_(Clock::now() + limit), limit_(limit) {}

  Result<AnyWs> run() {
    if (e_.tls) {
      auto ws = std::make_unique<TlsWs>(core_.ioc, tls_);
      TORV_TRY_VOID(open(*ws));
      return AnyWs{std::move(ws)};
    }
    auto ws = std::make_unique<PlainWs>(core_.ioc);
    TORV_TRY_VOID(open(*ws));
    return AnyWs{std::move(ws)};
  }

 private:
  CoreError connect_error(const beast::error_code& ec) const {
    if (timed_out_) return CoreError::http(fmt::format("party ws connect: no upgrade within {} ms", limit_.count()));
    return CoreError::http("party ws connect: " + ec.message());
  }

  // One step: start it, run until it completes; past the deadline `cancel` ends it.
  template <class Start>
  beast::error_code step(Start start, const std::function<void()>& cancel) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    run_until(core_.ioc, done, deadline_, [&] {
      timed_out_ = true;
      cancel();
    });
    return result;
  }

  template <class Ws>
  Result<void> open(Ws& ws) {
    auto& socket = beast::get_lowest_layer(ws);
    tcp::resolver resolver(core_.ioc);
    tcp::resolver::results_type found;
    auto ec = step(
        [&](auto done) {
          resolver.async_resolve(e_.host, e_.port, [&, done](beast::error_code ec, tcp::resolver::results_type r) {
            found = std::move(r);
            done(ec);
          });
        },
        [&] { resolver.cancel(); });
    if (ec) return fail(connect_error(ec));
    auto cut = [&] { socket.close(); };
    ec = step([&](auto done) { socket.async_connect(found, [done](beast::error_code ec, auto&&) { done(ec); }); }, cut);
    if (ec) return fail(connect_error(ec));
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      if (auto v = secure(ws.next_layer()); !v) return v;
      ec = step([&](auto done) { ws.next_layer().async_handshake(ssl::stream_base::client, done); }, cut);
      if (ec) return fail(connect_error(ec));
    }
    ws.set_option(websocket::stream_base::decorator(
        [host = e_.host_header, auth = e_.authorization](websocket::request_type& req) { decorate(req, host, auth); }));
    websocket::response_type answer;
    ec = step([&](auto done) { ws.async_handshake(answer, e_.host_header, e_.target, done); }, cut);
    if (ec == websocket::error::upgrade_declined)
      return fail(CoreError::http(
          fmt::format("party ws connect: upgrade answered with HTTP {} {}", answer.result_int(), answer.reason())));
    if (ec) return fail(connect_error(ec));
    return {};
  }

  // Server name and host name (or address) check for the TLS session.
  Result<void> secure(beast::ssl_stream<beast::tcp_stream>& stream) {
    SSL* ssl = stream.native_handle();
    beast::error_code ec;
    asio::ip::make_address(e_.host, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    bool ok = false;
    if (!ec) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(param, e_.host.c_str()) == 1;
    } else {
      ok = SSL_set_tlsext_host_name(ssl, e_.host.c_str()) == 1 &&
           X509_VERIFY_PARAM_set1_host(param, e_.host.c_str(), e_.host.size()) == 1;
    }
    if (!ok) return fail(CoreError::http("party ws connect: cannot set the TLS server name"));
    stream.set_verify_mode(ssl::verify_peer);
    return {};
  }

  Core& core_;
  ssl::context& tls_;
  const Endpoint& e_;
  Clock::time_point deadline_;
  std::chrono::milliseconds limit_;
  bool timed_out_ = false;
};

struct Shared {
  Core& core;
  StopSignal& stop;
  OutboundQueue& queue;
  const RealtimeEventSink& sink;
  const ConnectionOptions& options;
  // The player's game identity as last sent: the service forgets it with the connection, so
  // every session sends it first.
  std::optional<out::SetMcInfo>& identity;
};

void report(const Shared& s, RealtimeEvent e) {
  if (s.sink) s.sink(std::move(e));
}

// One open connection: the stop, the queue, the ping timer and what arrives, until one of them
// ends it. One frame is written at a time; a read is always pending beside it.
template <class Ws>
class Session {
 public:
  Session(Ws& ws, const Shared& s) : ws_(ws), s_(s), ping_(s.core.ioc), peer_close_(s.core.ioc) {}

  // None when the session ended by the stop, else why it ended.
  std::optional<std::string> run() {
    ws_.set_option(websocket::stream_base::timeout{s_.options.close_limit, websocket::stream_base::none(), false});
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) on_close_frame();
    });
    ping_.expires_after(s_.options.ping_period);
    wait_ping();
    read();
    s_.core.kick = [this] { pump(); };
    pump();
    s_.core.ioc.restart();
    s_.core.ioc.run();
    s_.core.kick = nullptr;
    if (reason_) requeue_unrelayed();
    return reason_;
  }

 private:
  void wait_ping() {
    ping_.async_wait([this](beast::error_code ec) {
      if (ec || ended_) return;
      // Missed ticks are made up one after another until the timer has caught up.
      ping_.expires_at(ping_.expiry() + s_.options.ping_period);
      ++pings_due_;
      wait_ping();
      pump();
    });
  }

  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) { on_read(ec); });
  }

  std::string close_reason() const {
    const auto& why = ws_.reason();
    return why.code == websocket::close_code::none ? std::string("no reason")
                                                   : fmt::format("{}: {}", static_cast<unsigned>(why.code),
                                                                 std::string(why.reason.data(), why.reason.size()));
  }

  // The service's close frame: Beast answers it and then waits for the service to end TCP. One
  // that never does (a misbehaving service, a proxy, a half-open network) must not hold the
  // session, and with it the stop, forever: past the close limit the session ends as if it had.
  void on_close_frame() {
    if (ended_ || closing_ || peer_closed_) return;
    peer_closed_ = true;
    peer_close_.expires_after(s_.options.close_limit);
    peer_close_.async_wait([this](beast::error_code ec) {
      if (!ec) finish(close_reason());
    });
  }

  void on_read(const beast::error_code& ec) {
    if (ended_ || closing_) return;
    // After the service's close frame, however the connection then ends, the close is the reason.
    if (ec == websocket::error::closed || (ec && peer_closed_)) return finish(close_reason());
    if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated)
      return finish(std::string("stream ended"));
    if (ec) return finish("ws error: " + ec.message());
    if (ws_.got_text()) received(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    read();
  }

  void received(const std::string& text) {
    auto event = decode_inbound_event(text);
    if (!event) {
      spdlog::warn(kUnrecognizedLog, event.error().display(), truncate_for_log(text, kFrameLogLimit));
      return;
    }
    spdlog::info(kRecvLog, describe_inbound_event(*event));
    note_relayed(*event);
    report(s_, RealtimeEvent{std::move(*event)});
  }

  // The service relays every chat to every member, its sender included; the window shows a
  // sent chat only then. Until that relay comes, the chat is not known to have gone anywhere:
  // a service that closes without reading it (or a write cut off by the close) would lose it.
  void note_relayed(const InboundEvent& event) {
    if (const auto* hello = std::get_if<inbound::Hello>(&event)) self_ = hello->you.user_id;
    const auto* chat = std::get_if<ChatMessage>(&event);
    if (!chat || (self_ && chat->user_id != *self_)) return;
    auto it = std::find(unrelayed_.begin(), unrelayed_.end(), chat->body);
    if (it != unrelayed_.end()) unrelayed_.erase(it);
  }

  void remember_chat(const out::Chat& chat) {
    if (unrelayed_.size() == kMaxUnrelayedChats) unrelayed_.pop_front();
    unrelayed_.push_back(chat.body);
  }

  // Chats this session took from the queue without seeing them relayed go back to its head for
  // the next session, in their order. (A stop has closed the queue: they go nowhere then.)
  void requeue_unrelayed() {
    if (unrelayed_.empty()) return;
    spdlog::info(kChatsAgainLog, unrelayed_.size());
    std::vector<OutboundEvent> again;
    for (auto& body : unrelayed_) again.emplace_back(out::Chat{std::move(body)});
    unrelayed_.clear();
    s_.queue.requeue_front(std::move(again));
  }

  void pump() {
    if (ended_ || writing_ || closing_) return;
    // The service has closed: nothing more goes out on this connection (queued messages wait
    // for the next), and a stop has no close of its own to send.
    if (peer_closed_) {
      if (s_.stop.fired()) finish(std::nullopt);
      return;
    }
    if (s_.stop.fired()) {
      closing_ = true;
      ws_.async_close(websocket::close_reason{}, [this](beast::error_code) { finish(std::nullopt); });
      return;
    }
    if (pings_due_ > 0) {
      --pings_due_;
      return write(encode_outbound_event(out::Ping{}), "ping send failed");
    }
    if (std::exchange(identity_due_, false) && s_.identity)
      return write(encode_outbound_event(*s_.identity), "send failed");
    auto message = s_.queue.try_pop();
    if (!message) return;
    if (const auto* identity = std::get_if<out::SetMcInfo>(&*message)) s_.identity = *identity;
    if (const auto* chat = std::get_if<out::Chat>(&*message)) remember_chat(*chat);
    write(encode_outbound_event(*message), "send failed");
  }

  void write(std::string text, const char* failure) {
    writing_ = true;
    out_ = std::move(text);
    ws_.text(true);
    ws_.async_write(asio::buffer(out_), [this, failure](beast::error_code ec, std::size_t) {
      writing_ = false;
      if (ended_ || closing_ || peer_closed_) return;
      if (ec) return finish(std::string(failure));
      pump();
    });
  }

  void finish(std::optional<std::string> reason) {
    if (ended_) return;
    ended_ = true;
    reason_ = std::move(reason);
    ping_.cancel();
    peer_close_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  Ws& ws_;
  const Shared& s_;
  asio::steady_timer ping_;
  asio::steady_timer peer_close_;
  beast::flat_buffer buffer_;
  std::string out_;
  unsigned pings_due_ = 0;
  bool identity_due_ = true;
  std::deque<std::string> unrelayed_;  // bodies of chats written and not yet relayed back
  std::optional<std::string> self_;    // this member's user id, from the service's greeting
  bool writing_ = false;
  bool closing_ = false;
  bool peer_closed_ = false;
  bool ended_ = false;
  std::optional<std::string> reason_;
};

// Waits the back-off; false when the stop came first.
bool back_off(const Shared& s, std::chrono::milliseconds delay) {
  asio::steady_timer timer(s.core.ioc, delay);
  // Messages queued meanwhile wake the thread too; only the stop ends the wait.
  s.core.kick = [&] {
    if (s.stop.fired()) timer.cancel();
  };
  bool elapsed = false;
  if (!s.stop.fired()) {
    timer.async_wait([&](beast::error_code ec) { elapsed = !ec; });
    s.core.ioc.restart();
    s.core.ioc.run();
  }
  s.core.kick = nullptr;
  return elapsed && !s.stop.fired();
}

std::uint64_t backoff_secs(std::uint32_t attempt) {
  return std::min<std::uint64_t>(1ull << std::min(attempt - 1, 5u), 30);
}

ssl::context make_tls_context(const std::string& extra_ca_file) {
  ssl::context tls(ssl::context::tls_client);
  beast::error_code ec;
  tls.set_default_verify_paths(ec);
  if (!extra_ca_file.empty()) tls.load_verify_file(extra_ca_file, ec);
  return tls;
}

struct Task {
  std::string endpoint;
  RealtimeTokenSource token_source;
  RealtimeEventSink sink;
  ConnectionOptions options;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<OutboundQueue> queue;
  std::shared_ptr<Core> core;
  std::optional<out::SetMcInfo> identity;
};

// One session on an open socket; none when it ended by the stop.
std::optional<std::string> run_session(AnyWs& ws, const Shared& shared) {
  return std::visit([&](auto& stream) { return Session<std::decay_t<decltype(*stream)>>(*stream, shared).run(); }, ws);
}

// One attempt and, when it succeeds, the session on it. True when the stop ended the session.
bool connect_and_run(Task& t, const Shared& shared, ssl::context& tls, std::string& token, std::uint32_t& attempt) {
  spdlog::info(kConnectingLog, t.endpoint);
  report(shared, RealtimeStatus{status::Connecting{}});
  // A token that could not be renewed leaves the last one in use.
  if (t.token_source) {
    if (auto fresh = t.token_source()) token = std::move(*fresh);
  }
  auto endpoint = prepare_request(t.endpoint, token);
  Result<AnyWs> ws =
      endpoint ? Attempt(*t.core, tls, *endpoint, t.options.attempt_limit).run() : fail(endpoint.error());
  if (!ws) {
    const std::string reason = "connect: " + ws.error().display();
    spdlog::warn(kConnectFailedLog, reason);
    report(shared, RealtimeStatus{status::Disconnected{reason}});
    return false;
  }
  attempt = 0;
  spdlog::info(kConnectedLog, t.endpoint);
  report(shared, RealtimeStatus{status::Connected{}});
  auto ended = run_session(*ws, shared);
  if (!ended) {
    spdlog::info(kStoppedLog);
    return true;
  }
  spdlog::warn(kDisconnectedLog, *ended);
  report(shared, RealtimeStatus{status::Disconnected{*ended}});
  return false;
}

void run_connection(Task& t) {
  ssl::context tls = make_tls_context(t.options.extra_ca_file);
  const Shared shared{*t.core, *t.stop, *t.queue, t.sink, t.options, t.identity};
  std::uint32_t attempt = 0;
  std::string token;
  while (!connect_and_run(t, shared, tls, token, attempt) && !t.stop->fired()) {
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    const std::uint64_t delay = backoff_secs(attempt);
    spdlog::info(kReconnectingLog, attempt, delay);
    report(shared, RealtimeStatus{status::Reconnecting{attempt, delay}});
    if (!back_off(shared, t.options.backoff_unit * static_cast<std::int64_t>(delay))) break;
  }
  report(shared, RealtimeStatus{status::Stopped{}});
}

}  // namespace

std::string truncate_for_log(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Step back over continuation bytes so the cut falls between characters.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

std::unique_ptr<RealtimeHandle> spawn_realtime_connection(std::string base_url, std::string party_id,
                                                          RealtimeTokenSource token, RealtimeEventSink sink,
                                                          ConnectionOptions options) {
  auto queue = std::make_shared<OutboundQueue>();
  auto stop = std::make_shared<StopSignal>();
  auto core = std::make_shared<Core>();
  while (base_url.ends_with('/')) base_url.pop_back();
  auto task = std::make_shared<Task>(Task{fmt::format("{}/parties/{}/ws", base_url, net::url_segment(party_id)),
                                          std::move(token), std::move(sink), std::move(options), stop, queue, core});
  queue->on_push(Core::waker(core));
  // From the stop on nothing queued goes out: a send answers "Party connection is closed"
  // instead of being taken and dropped.
  stop->on_fire([queue, wake = Core::waker(core)] {
    queue->close();
    wake();
  });

  auto handle = std::make_unique<RealtimeHandle>(std::move(party_id), queue);
  handle->stop_ = stop;
  handle->task_.emplace([task] {
    run_connection(*task);
    // From here every send fails with "Party connection is closed"; what waits is dropped.
    task->queue->close();
  });
  return handle;
}

}  // namespace torv::parties::realtime
