/*
 * Runs a party room over WebSocket on loopback, with one io thread doing the network work and test
 * threads steering and inspecting it. A socket goes from accept through an optional TLS handshake
 * to serve, which reads the request head, and route, which answers plain HTTP or upgrades to a
 * WsConn. The opened connection gets a scripted list of frames or a hello, then its read loop
 * feeds text to handle_message, which gathers replies under the mutex and sends them after
 * unlocking. Both sides share the state in Impl, guarded by that mutex. start must run before port
 * or base_url is asked for.
 */
#include "tests/fakes/party/fake_party.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/fakes/kit/test_tls.hpp"

namespace torv::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

// Wall-clock time, because the values go out in JSON as timestamps; wait_until measures its
// deadline on the steady clock instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Undoes percent-encoding in one path segment: in "a%20b" the '%' at index 1 yields a space, i
// skips to 3 and the loop goes on with 'b'. A '%' with fewer than two characters after it is
// copied as it stands, and '+' is not turned into a space.
std::string decode_segment(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The identity check used when the test supplies none: the bearer token fills both fields of the
// user, so "Bearer alice" becomes alice. The prefix is 7 characters long, so a size of 7 means an
// empty token, which counts as no user.
std::optional<PlatformUser> token_as_user(const std::string& authorization) {
  if (!authorization.starts_with("Bearer ") || authorization.size() == 7) return std::nullopt;
  const std::string token = authorization.substr(7);
  return PlatformUser{token, token};
}

// A member connection as the room sees it.
struct Conn {
  // The room keeps plain and TLS connections in one list, so they are held and destroyed through
  // this base.
  virtual ~Conn() = default;
  // May be called from a test thread as well as the io thread; WsConn only queues the frame here.
  virtual void send(FakePartyService::Frame frame) = 0;
  // Set when the service has decided to end the connection with a close that keeps TCP open:
  // from then on it reads nothing more of it, even what was already on its way.
  std::atomic<bool> deaf{false};
  std::string party;
  PlatformUser user;
  // JSON values rather than strings, so that presence can report null until a set_mc_info message
  // fills them.
  Json mc_uuid;
  Json mc_username;
};

// Ids are drawn from one counter for all parties and members, so they rise in order of arrival but
// may have gaps within one member's log.
struct StoredLine {
  std::int64_t id;
  std::string user_id;
  std::string display_name;
  std::string body;
  std::int64_t recv_at;
  Json instance_id;
};

}  // namespace

// Handlers hold the Impl by plain pointer: the owner joins the io thread before the Impl goes,
// and whatever is still pending is destroyed with the io_context, never run.
struct FakePartyService::Impl {
  Scheme scheme;
  Identify identify;
  // Declared before the acceptor and the connection lists, so it is destroyed after them: a socket
  // must not outlive its context.
  asio::io_context ioc;
  // Keeps run() from returning while no operation is pending; the destructor releases it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  ssl::context tls{ssl::context::tls_server};
  std::thread thread;

  // Guards the state declared below it, which io handlers and test threads both touch. Mutable so
  // that the const accessors can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // 101 lets route decide by token and path; another value is sent as the answer to an upgrade
  // request.
  int upgrade_status = 101;
  bool silent = false;
  // While set, a connection that opens is sent this frame right after its hello or script.
  std::optional<Frame> close_keep_open;
  std::deque<std::vector<Frame>> scripts;
  std::vector<std::string> upgrades;
  std::vector<Received> received;
  // Close codes as decimal text, or "none" for a close frame without a code. A connection that
  // just drops adds nothing.
  std::vector<std::string> closes;
  std::size_t pings = 0;
  std::size_t pongs = 0;
  std::size_t accepted = 0;
  std::vector<std::shared_ptr<Conn>> conns;
  // Holds bare sockets and whole WsConns by untyped pointer, purely to keep their TCP connections
  // open until the service is destroyed.
  std::vector<std::shared_ptr<void>> silent_sockets;
  std::map<std::string, Json> current_deployment;                        // by party
  std::map<std::string, std::vector<Json>> recent_chat;                  // by party
  std::map<std::string, std::vector<Json>> parity;                       // by party
  // A repeated subscription is stored again, and the relay then goes out once per entry.
  std::multimap<std::string, std::pair<std::string, std::string>> subs;  // party -> (subscriber, target)
  // Keyed by (party, user id of the member who sent the lines).
  std::map<std::pair<std::string, std::string>, std::vector<StoredLine>> logs;
  std::int64_t next_chat_id = 1;
  std::int64_t next_line_id = 1;

  void notify() { changed.notify_all(); }
  void accept();
  template <class Stream>
  void serve(std::shared_ptr<Stream> stream);
  template <class Stream>
  void route(std::shared_ptr<Stream> stream, std::shared_ptr<std::string> head);
  template <class Stream>
  void answer(std::shared_ptr<Stream> stream, int status, std::string body);
  void opened(const std::shared_ptr<Conn>& c);
  void closed_conn(const std::shared_ptr<Conn>& c, std::optional<std::string> close_code);
  void message(const std::shared_ptr<Conn>& c, const std::string& text);
  void handle_message(const std::shared_ptr<Conn>& c, const std::string& text);
  Json presence(const Conn& c, bool online) const;
  std::vector<std::shared_ptr<Conn>> in_party(const std::string& party) const;
  std::string member_logs(const std::string& party, const std::string& member, std::size_t limit) const;
};

namespace {

// One upgraded connection. Pending handlers hold it by shared pointer, so it lives as long as an
// operation is outstanding or a list refers to it. Its queue and flags are touched on the io
// thread alone and need no lock.
template <class Stream>
class WsConn : public Conn, public std::enable_shared_from_this<WsConn<Stream>> {
 public:
  WsConn(FakePartyService::Impl* impl, Stream&& stream) : impl_(impl), ws_(std::move(stream)) {}

  websocket::stream<Stream>& ws() { return ws_; }

  void start() {
    auto self = this->shared_from_this();
    // Captures plain this: the callback is stored inside ws_, so a shared pointer here would make
    // the object own itself and never be freed. Beast answers pings by itself, so pongs are what
    // is left to count, and they are noticed only while a read is running.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(impl_->mutex);
      ++impl_->pongs;
      impl_->notify();
    });
    // Before the first read, so the hello or script is queued ahead of a reply to anything the
    // client sends.
    impl_->opened(self);
    read();
  }

  // Posting moves the work to the io thread, where the queue can be changed without a lock. Frames
  // sent one after another from one thread keep their order.
  void send(FakePartyService::Frame frame) override {
    auto self = this->shared_from_this();
    asio::post(ws_.get_executor(), [self, frame = std::move(frame)]() mutable {
      self->out_.push_back(std::move(frame));
      self->pump();
    });
  }

 private:
  // Reads one message, handles it and starts the next read. An error ends the loop and is the
  // point where the connection leaves the room.
  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec) {
        // Stays empty when the connection broke without a close frame; a close with code 1000
        // gives "1000".
        std::optional<std::string> code;
        if (ec == websocket::error::closed)
          code = self->ws_.reason().code == websocket::close_code::none
                     ? std::string("none")
                     : std::to_string(static_cast<unsigned>(self->ws_.reason().code));
        self->done_ = true;
        self->impl_->closed_conn(self, code);
        return;
      }
      // Binary messages, and text on a deaf connection, are still read but go no further.
      if (self->ws_.got_text() && !self->deaf)
        self->impl_->message(self, beast::buffers_to_string(self->buffer_.data()));
      // Without this the next message would be appended to the one just handled.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // Sends the front frame, and its completion handler calls pump again, so at most one write is in
  // flight, as Beast requires. Once the read loop has failed, done_ leaves the rest of the queue
  // unsent.
  void pump() {
    if (writing_ || out_.empty() || done_) return;
    using Kind = FakePartyService::Frame::Kind;
    auto self = this->shared_from_this();
    // Kept in a member because the asynchronous write refers to its text until it completes.
    current_ = std::move(out_.front());
    out_.pop_front();
    writing_ = true;
    // Takes a variable tail of arguments because a message write also reports a byte count, while
    // ping, pong and close report just an error. The error is ignored here: the read loop reports
    // the end of a connection.
    auto next = [self](beast::error_code, auto&&...) {
      self->writing_ = false;
      self->pump();
    };
    switch (current_.kind) {
      case Kind::Text:
      case Kind::Binary:
        ws_.text(current_.kind == Kind::Text);
        ws_.async_write(asio::buffer(current_.text), next);
        break;
      case Kind::Ping:
        ws_.async_ping(websocket::ping_data(current_.text), next);
        break;
      case Kind::Pong:
        ws_.async_pong(websocket::ping_data(current_.text), next);
        break;
      case Kind::Close:
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(current_.code), current_.text),
                        next);
        break;
      case Kind::CloseEmpty:
        ws_.async_close(websocket::close_reason{}, next);
        break;
      case Kind::CloseKeepOpen: {
        // Nothing reads the connection from here on, so the client's answer never makes Beast
        // end it; the frame goes out raw, unmasked as a server's frames are.
        beast::error_code ignored;
        // Cancelling makes a pending read fail, so the handler in read sets done_ and takes the
        // member out of the room with no close code recorded.
        beast::get_lowest_layer(ws_).socket().cancel(ignored);
        // A control frame carries at most 125 bytes of payload and the code takes two of them,
        // leaving 123 for the reason.
        const std::size_t reason = std::min<std::size_t>(current_.text.size(), 123);
        // First byte: final frame, opcode close. Then the payload length and the code, high byte
        // first: code 4001 with reason "bye" gives length 5 and the bytes 0x0F 0xA1 before the
        // text.
        raw_ = {'\x88', static_cast<char>(2 + reason), static_cast<char>(current_.code >> 8),
                static_cast<char>(current_.code & 0xff)};
        raw_ += current_.text.substr(0, reason);
        // Written to the layer below the WebSocket, so it is still encrypted under TLS. writing_
        // stays true, which stops pump from sending anything later, and silent_sockets then keeps
        // the object and its socket alive.
        asio::async_write(ws_.next_layer(), asio::buffer(raw_), [self](beast::error_code, std::size_t) {
          std::lock_guard lock(self->impl_->mutex);
          self->impl_->silent_sockets.push_back(self);
        });
        break;
      }
      // Drops TCP with no close frame and no TLS goodbye. No asynchronous operation was started,
      // so writing_ is reset here rather than in a handler.
      case Kind::Cut: {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
        writing_ = false;
        break;
      }
    }
  }

  FakePartyService::Impl* impl_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<FakePartyService::Frame> out_;
  FakePartyService::Frame current_;
  std::string raw_;
  bool writing_ = false;
  bool done_ = false;
};

// Codes without a case, 400 among them, get a placeholder; clients go by the number.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

// Takes one connection and re-arms itself at once, without waiting for that connection's handshake
// or request. An error, such as the acceptor being closed by the destructor, ends the loop.
void FakePartyService::Impl::accept() {
  acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    bool quiet = false;
    {
      std::lock_guard lock(self->mutex);
      ++self->accepted;
      quiet = self->silent;
      self->notify();
    }
    // The client sees TCP connect and then nothing: no TLS handshake and no HTTP answer.
    if (quiet) {
      std::lock_guard lock(self->mutex);
      self->silent_sockets.push_back(std::make_shared<tcp::socket>(std::move(socket)));
    } else if (self->scheme == Scheme::Wss) {
      auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), self->tls);
      // If the handshake fails, the handler's copy is the last reference to the stream, and
      // letting it go closes the socket.
      stream->async_handshake(ssl::stream_base::server, [self, stream](beast::error_code ec) {
        if (!ec) self->serve(stream);
      });
    } else {
      self->serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
    }
    self->accept();
  });
}

// Reads the head as raw text instead of through Beast's parser, so that upgrade_requests can show
// exactly what the client sent.
template <class Stream>
void FakePartyService::Impl::serve(std::shared_ptr<Stream> stream) {
  auto head = std::make_shared<std::string>();
  asio::async_read_until(*stream, asio::dynamic_buffer(*head), "\r\n\r\n",
                         [self = this, stream, head](beast::error_code ec, std::size_t n) {
                           if (ec) return;
                           // The read may run past the blank line; whatever follows the head is
                           // cut off.
                           head->resize(n);
                           self->route(stream, head);
                         });
}

// Sends a complete response and shuts the connection down, so a connection serves one plain
// request. The text is shared with the handler because the write needs it until it completes.
template <class Stream>
void FakePartyService::Impl::answer(std::shared_ptr<Stream> stream, int status, std::string body) {
  auto text = std::make_shared<std::string>(
      "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\nContent-Type: application/json\r\n" +
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  asio::async_write(*stream, asio::buffer(*text), [stream, text](beast::error_code, std::size_t) {
    beast::error_code ignored;
    beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  });
}

// Upgrade requests are settled first; of plain requests, a GET for a member's logs is served and
// the rest get 404. A head that does not parse gets 400.
template <class Stream>
void FakePartyService::Impl::route(std::shared_ptr<Stream> stream, std::shared_ptr<std::string> head) {
  http::request_parser<http::empty_body> parser;
  beast::error_code ec;
  parser.put(asio::buffer(*head), ec);
  if (ec) return answer(stream, 400, "");
  auto req = parser.release();
  const std::string target(req.target());
  // Paths are matched without the query, while target keeps it for the limit below.
  const std::string path = target.substr(0, target.find('?'));
  static const std::regex ws_path(R"(/parties/([^/]+)/ws)");
  static const std::regex logs_path(R"(/parties/([^/]+)/members/([^/]+)/logs)");
  std::smatch m;
  const auto user = identify ? identify(std::string(req[http::field::authorization]))
                             : token_as_user(std::string(req[http::field::authorization]));
  if (websocket::is_upgrade(req)) {
    int status = 101;
    {
      std::lock_guard lock(mutex);
      // Recorded before any check, so refused upgrades are listed as well.
      upgrades.push_back(*head);
      status = upgrade_status;
      notify();
    }
    // The order sets which refusal wins: the status chosen by the test, then 401 for a missing
    // user, then 404 for a wrong path. The match also fills m, from which the party is read
    // further down.
    if (status == 101 && !user) status = 401;
    if (status == 101 && !std::regex_match(path, m, ws_path)) status = 404;
    if (status != 101) return answer(stream, status, "");
    auto conn = std::make_shared<WsConn<Stream>>(this, std::move(*stream));
    conn->party = decode_segment(m[1]);
    conn->user = *user;
    conn->mc_uuid = nullptr;
    conn->mc_username = nullptr;
    // Passes the request already read, since Beast would otherwise wait for a second one.
    conn->ws().async_accept(req, [conn](beast::error_code ec) {
      if (!ec) conn->start();
    });
    return;
  }
  if (req.method() == http::verb::get && std::regex_match(path, m, logs_path)) {
    if (!user) return answer(stream, 401, R"({"error":"unauthorized"})");
    std::size_t limit = 500;
    // The number ends at the first non-digit, so "limit=20&x=1" gives 20.
    if (auto at = target.find("limit="); at != std::string::npos) limit = std::stoul(target.substr(at + 6));
    return answer(stream, 200, member_logs(decode_segment(m[1]), decode_segment(m[2]), limit));
  }
  answer(stream, 404, "");
}

Json FakePartyService::Impl::presence(const Conn& c, bool online) const {
  return Json{{"user_id", c.user.id}, {"handle", c.user.handle}, {"role", "member"},
              {"online", online},     {"mc_uuid", c.mc_uuid},    {"mc_username", c.mc_username}};
}

// The caller must hold the mutex. The result owns its connections, so they can be sent to after
// unlocking even if they leave the room meanwhile.
std::vector<std::shared_ptr<Conn>> FakePartyService::Impl::in_party(const std::string& party) const {
  std::vector<std::shared_ptr<Conn>> out;
  for (const auto& c : conns)
    if (c->party == party) out.push_back(c);
  return out;
}

// Takes a consistent picture of the room under the lock and sends once it is released. A scripted
// connection gets its script in place of the hello, and the others are then not told that it
// joined.
void FakePartyService::Impl::opened(const std::shared_ptr<Conn>& c) {
  std::optional<std::vector<Frame>> script;
  std::optional<Frame> end;
  std::vector<std::shared_ptr<Conn>> others;
  Json hello;
  {
    std::lock_guard lock(mutex);
    end = close_keep_open;
    if (end) c->deaf = true;
    // Taken before the newcomer is added, so it gets no presence update about itself; the member
    // list in its hello is built afterwards and does include it.
    others = in_party(c->party);
    conns.push_back(c);
    if (!scripts.empty()) {
      script = std::move(scripts.front());
      scripts.pop_front();
    } else {
      Json members = Json::array();
      for (const auto& m : in_party(c->party)) members.push_back(presence(*m, true));
      auto dep = current_deployment.find(c->party);
      hello = Json{{"type", "hello"},
                   {"you", presence(*c, true)},
                   {"members", members},
                   {"recent_chat", recent_chat[c->party]},
                   {"current_deployment", dep == current_deployment.end() ? Json(nullptr) : dep->second},
                   {"parity", parity[c->party]},
                   {"server_time", now_ms()}};
      if (!hello["recent_chat"].is_array()) hello["recent_chat"] = Json::array();
      if (!hello["parity"].is_array()) hello["parity"] = Json::array();
    }
    notify();
  }
  if (script) {
    for (auto& f : *script) c->send(std::move(f));
  } else {
    c->send(FakePartyService::text(hello.dump()));
    Json update = presence(*c, true);
    update["type"] = "presence_update";
    for (const auto& o : others) o->send(FakePartyService::text(update.dump()));
  }
  // Queued last, so the client gets its hello or script before the close.
  if (end) c->send(std::move(*end));
}

// Runs when the read loop ends, for whatever reason. The connection is removed before the others
// are looked up, so the update goes just to those who remain.
void FakePartyService::Impl::closed_conn(const std::shared_ptr<Conn>& c, std::optional<std::string> close_code) {
  std::vector<std::shared_ptr<Conn>> others;
  {
    std::lock_guard lock(mutex);
    std::erase(conns, c);
    if (close_code) closes.push_back(*close_code);
    others = in_party(c->party);
    notify();
  }
  Json update = presence(*c, false);
  update["type"] = "presence_update";
  for (const auto& o : others) o->send(FakePartyService::text(update.dump()));
}

// Turns a JSON type error, such as a log line that is not a string, into an error frame instead of
// letting it escape into the io thread. The text is in received by then, but replies gathered for
// that message are dropped.
void FakePartyService::Impl::message(const std::shared_ptr<Conn>& c, const std::string& text) {
  try {
    handle_message(c, text);
  } catch (const Json::exception& e) {
    c->send(FakePartyService::text(Json{{"type", "error"}, {"code", "bad_message"}, {"message", e.what()}}.dump()));
  }
}

void FakePartyService::Impl::handle_message(const std::shared_ptr<Conn>& c, const std::string& text) {
  // With exceptions off, bad JSON yields a discarded value that is no object, so type becomes
  // empty and the last branch answers with an error.
  Json in = Json::parse(text, nullptr, false);
  const std::string type = in.is_object() && in.contains("type") && in["type"].is_string() ? in["type"] : "";
  std::vector<std::pair<std::shared_ptr<Conn>, std::string>> out;
  std::unique_lock lock(mutex);
  received.push_back({c->user.id, text});
  // Includes the sender, who therefore gets an echo of each broadcast.
  const auto room = in_party(c->party);
  auto to_all = [&](const Json& j) {
    for (const auto& m : room) out.emplace_back(m, j.dump());
  };
  const std::int64_t now = now_ms();
  if (type == "ping") {
    ++pings;
    out.emplace_back(c, Json{{"type", "pong"}, {"at", now}}.dump());
  } else if (type == "chat") {
    Json chat = {{"type", "chat"},           {"id", next_chat_id++}, {"user_id", c->user.id},
                 {"handle", c->user.handle}, {"body", in["body"]},   {"sent_at", now}};
    Json stored = chat;
    // History entries in the hello carry no type of their own.
    stored.erase("type");
    recent_chat[c->party].push_back(stored);
    to_all(chat);
  } else if (type == "clear_chat") {
    recent_chat[c->party].clear();
    to_all({{"type", "chat_cleared"},
            {"cleared_by_user_id", c->user.id},
            {"cleared_by_handle", c->user.handle},
            {"cleared_at", now}});
  } else if (type == "launch_now") {
    // Without a delay the launch is 3000 ms away: at now = 10000 the room gets launch_at_ms 13000
    // and server_time 10000, from which a client can work out the wait on its own clock.
    const std::int64_t delay = in.contains("launch_in_ms") ? in["launch_in_ms"].get<std::int64_t>() : 3000;
    to_all({{"type", "launch_at"},
            {"deployment_id", in["deployment_id"]},
            {"launch_at_ms", now + delay},
            {"server_time", now}});
  } else if (type == "announce_deployment") {
    // Replaces the party's earlier deployment and is shown to later joiners in their hello.
    // launch_now does not write to it, so launch_at_ms stays null there.
    current_deployment[c->party] = Json{{"deployment_id", in["deployment_id"]},
                                        {"sequence", in["sequence"]},
                                        {"announced_by_user_id", c->user.id},
                                        {"manifest_summary", in["manifest_summary"]},
                                        {"announced_at", now},
                                        {"launch_at_ms", nullptr}};
    to_all({{"type", "deployment_announce"},
            {"deployment_id", in["deployment_id"]},
            {"sequence", in["sequence"]},
            {"announced_by_user_id", c->user.id},
            {"announced_by_handle", c->user.handle},
            {"manifest_summary", in["manifest_summary"]},
            {"announced_at", now}});
  } else if (type == "parity_status") {
    Json update = {{"user_id", c->user.id},
                   {"handle", c->user.handle},
                   {"deployment_id", in["deployment_id"]},
                   {"status", in["status"]},
                   {"detail", in.contains("detail") ? in["detail"] : Json(nullptr)},
                   {"updated_at", now}};
    // Appended, not merged by member: two reports from one member give two entries in the next
    // hello.
    parity[c->party].push_back(update);
    update["type"] = "member_parity_update";
    to_all(update);
  } else if (type == "set_mc_info") {
    c->mc_uuid = in["mc_uuid"];
    c->mc_username = in["mc_username"];
    Json update = presence(*c, true);
    update["type"] = "presence_update";
    to_all(update);
  } else if (type == "subscribe_logs") {
    // A target that is not a string throws here, and message answers with an error. The target
    // need not be connected.
    const std::string target = in["target_user_id"];
    subs.emplace(c->party, std::make_pair(c->user.id, target));
    out.emplace_back(c, Json{{"type", "log_subscription_ack"}, {"target_user_id", target}}.dump());
  } else if (type == "unsubscribe_logs") {
    const std::string target = in["target_user_id"];
    // Removes every matching entry, repeated ones too, and sends no acknowledgement.
    for (auto it = subs.begin(); it != subs.end();)
      it = it->first == c->party && it->second == std::make_pair(c->user.id, target) ? subs.erase(it) : std::next(it);
  } else if (type == "log_chunk") {
    const Json instance = in.contains("instance_id") ? in["instance_id"] : Json(nullptr);
    // Lines are kept whether or not anyone subscribes, so the HTTP route can return them later.
    auto& stored = logs[{c->party, c->user.id}];
    for (const auto& line : in["lines"])
      stored.push_back({next_line_id++, c->user.id, c->user.handle, line.get<std::string>(), now, instance});
    const Json relay = {{"type", "log_chunk_broadcast"}, {"user_id", c->user.id}, {"handle", c->user.handle},
                        {"instance_id", instance},       {"lines", in["lines"]},  {"recv_at", now}};
    // With bob subscribed to alice the entry is (bob, alice): a chunk from alice matches the
    // second name and goes to each of bob's connections in the room. Subscriptions are not dropped
    // on disconnect, so bob gets chunks again after reconnecting.
    auto [first, last] = subs.equal_range(c->party);
    for (auto it = first; it != last; ++it) {
      if (it->second.second != c->user.id) continue;
      for (const auto& m : room)
        if (m->user.id == it->second.first) out.emplace_back(m, relay.dump());
    }
  } else {
    out.emplace_back(c, Json{{"type", "error"}, {"code", "bad_message"}, {"message", "unknown message"}}.dump());
  }
  notify();
  lock.unlock();
  for (auto& [conn, frame] : out) conn->send(FakePartyService::text(std::move(frame)));
}

// Copies the lines under the lock and builds the JSON after releasing it.
std::string FakePartyService::Impl::member_logs(const std::string& party, const std::string& member,
                                                std::size_t limit) const {
  std::vector<StoredLine> lines;
  {
    std::lock_guard lock(mutex);
    if (auto it = logs.find({party, member}); it != logs.end()) lines = it->second;
  }
  if (lines.empty()) {
    // A member nobody has heard from yet still has a few lines, so the fetch shows something.
    const std::vector<std::string> made_up = {"[Render thread/INFO]: Setting user: " + member,
                                              "[Render thread/INFO]: Loading world",
                                              "[Server thread/INFO]: " + member + " joined the game"};
    // These lines live in the local copy alone and are not added to logs, so real lines later take
    // their place.
    for (std::size_t i = 0; i < made_up.size(); ++i)
      lines.push_back({static_cast<std::int64_t>(i + 1), member, member, made_up[i],
                       1'765'000'000'000 + static_cast<std::int64_t>(i), i % 2 ? Json(nullptr) : Json("inst-1")});
  }
  // Keeps the newest lines: 10 lines with limit 3 start at index 7. The total in the answer still
  // counts all 10.
  const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  Json out = Json::array();
  for (std::size_t i = first; i < lines.size(); ++i) {
    const auto& l = lines[i];
    out.push_back({{"id", l.id},
                   {"user_id", l.user_id},
                   {"display_name", l.display_name},
                   {"body", l.body},
                   {"recv_at", l.recv_at},
                   {"instance_id", l.instance_id}});
  }
  return Json{{"lines", out}, {"total", lines.size()}}.dump();
}

FakePartyService::FakePartyService(Scheme scheme, Identify identify) : impl_(std::make_shared<Impl>()) {
  impl_->scheme = scheme;
  impl_->identify = std::move(identify);
  if (scheme == Scheme::Wss) {
    const TestTls& tls = test_tls();
    // OpenSSL takes its own references to the certificate and key, so the shared test objects stay
    // usable by others.
    SSL_CTX_use_certificate(impl_->tls.native_handle(), tls.cert);
    SSL_CTX_use_PrivateKey(impl_->tls.native_handle(), tls.key);
  }
}

FakePartyService::~FakePartyService() {
  // Closing on the io thread keeps it from racing with running handlers, and stop ends run() even
  // with reads pending. If start was never called, this job never runs and there is no thread to
  // join.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->silent_sockets.clear();
    impl->work.reset();
    impl->ioc.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

// The socket is bound and listening before the thread starts, so port is valid and clients can
// connect as soon as this returns. Port 0 lets the system pick a free one. A port that cannot be
// bound throws.
void FakePartyService::start(std::uint16_t port) {
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

std::uint16_t FakePartyService::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakePartyService::base_url() const {
  return std::string(impl_->scheme == Scheme::Wss ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port());
}

void FakePartyService::set_upgrade_status(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->upgrade_status = status;
}

// Looked at once per accepted socket: turning it off does not revive connections already left
// hanging.
void FakePartyService::set_silent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}

// Scripts are used up in the order given, one for each connection that completes its upgrade.
void FakePartyService::script_next_connection(std::vector<Frame> frames) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(frames));
}

void FakePartyService::send_to_all(const Frame& frame) {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(impl_->mutex);
    conns = impl_->conns;
  }
  for (const auto& c : conns) c->send(frame);
}

// Applies to open connections now and to later ones until called without a code. Setting the same
// code and reason again sends nothing new.
void FakePartyService::set_close_keep_open(std::optional<std::uint16_t> code, std::string reason) {
  std::optional<Frame> frame;
  if (code) frame = close(*code, std::move(reason), Frame::Kind::CloseKeepOpen);
  auto key = [](const std::optional<Frame>& f) {
    return f ? std::optional(std::pair(f->code, f->text)) : std::nullopt;
  };
  {
    std::lock_guard lock(impl_->mutex);
    const bool changed = key(impl_->close_keep_open) != key(frame);
    impl_->close_keep_open = frame;
    if (!changed || !frame) return;
    // Done under the same lock opened takes, so a connection is either in this list or sees the
    // new setting when it opens; none slips between.
    for (const auto& c : impl_->conns) c->deaf = true;
  }
  // A connection opening meanwhile may get the frame twice; nothing goes out after the first.
  send_to_all(*frame);
}

std::vector<std::string> FakePartyService::upgrade_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}

std::vector<FakePartyService::Received> FakePartyService::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::string> FakePartyService::received_texts() const {
  std::vector<std::string> out;
  for (auto& r : received()) out.push_back(r.text);
  return out;
}

std::vector<std::string> FakePartyService::closes_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

// Counts JSON messages of type ping, not WebSocket ping frames.
std::size_t FakePartyService::app_pings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pings;
}

std::size_t FakePartyService::pongs_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

std::size_t FakePartyService::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t FakePartyService::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->conns.size();
}

// Returns as soon as done is true, and after the limit gives it one last try.
bool FakePartyService::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(impl_->mutex);
  while (true) {
    // done usually calls the accessors, which lock this same non-recursive mutex, so it must run
    // unlocked.
    lock.unlock();
    if (done()) return true;
    lock.lock();
    // A change that lands between the check and the wait raises no wake-up here, so the wait is
    // cut into slices of at most 50 ms and the condition is tried again after each.
    if (impl_->changed.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
  }
}

// Appends to what the member already has and takes ids from the counter live lines use. The user
// id doubles as the display name, and subscribers are not told.
void FakePartyService::seed_member_log(const std::string& party_id, const std::string& user_id,
                                       std::vector<std::string> bodies) {
  std::lock_guard lock(impl_->mutex);
  auto& stored = impl_->logs[{party_id, user_id}];
  for (auto& b : bodies)
    stored.push_back({impl_->next_line_id++, user_id, user_id, std::move(b), now_ms(), Json(nullptr)});
}

}  // namespace torv::fakes
