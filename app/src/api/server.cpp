#include "app/src/api/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/src/api/auth.hpp"
#include "app/src/api/connection.hpp"
#include "core/os/fd.hpp"
#include "core/util/text.hpp"

namespace torv::app::api {

using detail::Clock;
using detail::Connection;
using detail::ElasticPool;
using detail::head_arrived;
using detail::HttpServer;
using detail::kReadTimeoutMs;
using detail::kTimeoutContentType;
using detail::raw_timeout_answer;
using detail::SocketStream;
using detail::t_request_timed_out;

namespace {

// Set by the route layer when the connection must end after the current answer (a request
// body was left unread).
thread_local bool t_close_connection = false;

std::uint64_t content_length(const httplib::Request& req) {
  std::string v = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return UINT64_MAX;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// A request with no length (or length 0) and no Transfer-Encoding has no body: there is nothing
// to read, and reading would wait out the request's deadline.
bool has_body(const httplib::Request& req) {
  return (req.has_header("Content-Length") && content_length(req) > 0) || req.has_header("Transfer-Encoding");
}

void split_target(const std::string& target, std::string& path, std::string& query) {
  auto q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Request headers and body as the route layer sees them.
class HttplibSource : public Request::Source {
 public:
  HttplibSource(const httplib::Request& req, const httplib::ContentReader* reader, std::size_t cap)
      : req_(req), reader_(reader), cap_(cap) {}

  std::optional<std::string> header(std::string_view name) const override {
    std::string key(name);
    if (!req_.has_header(key)) return std::nullopt;
    return req_.get_header_value(key);
  }

  std::expected<std::string, BodyError> read_body() override {
    consumed_ = true;
    if (!reader_) return req_.body;  // a method httplib reads itself (or none)
    if (!has_body(req_)) return std::string();
    if (req_.has_header("Content-Length")) {
      auto length = content_length(req_);
      if (length > cap_) {
        must_close_ = true;
        return std::unexpected(BodyError{true, std::string(kBodyLengthLimitExceeded)});
      }
    }
    std::string body;
    bool over = false;
    bool ok = (*reader_)([&](const char* data, std::size_t len) {
      if (body.size() + len > cap_) {
        over = true;
        return false;
      }
      body.append(data, len);
      return true;
    });
    if (over) {
      must_close_ = true;
      return std::unexpected(BodyError{true, std::string(kBodyLengthLimitExceeded)});
    }
    if (!ok) {
      must_close_ = true;
      return std::unexpected(BodyError{false, "error reading a body from connection"});
    }
    return body;
  }

  // A body the handler left unread is drained so the connection can carry the next request;
  // one too large to drain closes the connection instead.
  bool finish() {
    if (!reader_ || consumed_) return !must_close_;
    // However long the route ran, a request without a body has nothing left to read: reading on
    // would turn the route's answer into a 408.
    if (!has_body(req_)) return !must_close_;
    if (req_.has_header("Content-Length") && content_length(req_) > cap_) return false;
    std::size_t seen = 0;
    bool ok = (*reader_)([&](const char*, std::size_t len) {
      seen += len;
      return seen <= cap_;
    });
    return ok && seen <= cap_;
  }

 private:
  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  std::size_t cap_;
  bool consumed_ = false;
  bool must_close_ = false;
};

// Writes api.json for this server. When that fails, a file an earlier run left is removed too: it
// would send local tools to a port and a token that are no longer this program's.
void publish_discovery(const ApiState& state, const std::string& host_ip, std::uint16_t port) {
  ApiDiscovery d;
  d.base_url = "http://" + host_ip;
  d.port = port;
  d.token = *state.token;
  d.pid = static_cast<std::uint32_t>(::getpid());
  d.data_dir = state.data_dir.string();
  if (auto w = write_api_discovery_file(state.data_dir, d); !w) {
    spdlog::error(kFailedToWriteApiJson, w.error().message());
    remove_api_discovery_file(state.data_dir);
  }
}

}  // namespace

struct LocalApiServer::Impl {
  ApiState state;
  ServerOptions options;
  RouteTable table;
  HttpServer server;
  os::Fd listen_fd;
  os::Fd epoll_fd;
  os::Fd wake_fd;  // an eventfd: workers ring it when they give a connection back
  std::unique_ptr<ElasticPool> pool;
  std::uint16_t port = 0;
  std::string host_ip, host_name;  // the two Host values accepted
  std::thread thread;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<CoreError> failure;
  std::vector<std::weak_ptr<EventStream>> streams;
  // Connections workers gave back for their next request, until the event loop takes them.
  std::vector<std::shared_ptr<Connection>> returned;
  bool loop_done = false;  // the event loop has ended: a connection given back is closed
  std::atomic<bool> stopping{false};

  ~Impl() {
    // Closed before the members below them go, the pool's workers among them.
    epoll_fd.reset();
    wake_fd.reset();
  }

  // Host check, route match, guard and method: either the route's handler or the answer.
  struct Resolved {
    const Handler* handler = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<Response> answer;
  };

  Resolved resolve(const httplib::Request& req) const {
    Resolved r;
    // Two Host headers could pass the check below on one and be read by someone else on the
    // other, so such a request is refused before the check looks at either.
    if (req.get_header_value_count("Host") > 1) {
      r.answer = Response::text(kDuplicateHostStatus, std::string(kDuplicateHostBody));
      return r;
    }
    // Browsers send the name they resolved: a page on a foreign origin that rebinds its DNS
    // name to 127.0.0.1 still sends its own host, so only the loopback forms pass.
    std::string host = util::ascii_lower(req.get_header_value("Host"));
    if (host != host_ip && host != host_name) {
      r.answer = Response::text(kForeignHostStatus, fmt::format(kForeignHostBody, port, port));
      return r;
    }
    std::string path, query;
    split_target(req.target, path, query);
    auto match = table.match(path);
    if (!match) {
      r.answer = Response::empty(404);
      return r;
    }
    if (match->path->guarded) {
      std::optional<std::string_view> auth;
      std::string first;
      if (req.has_header("Authorization")) {
        first = req.get_header_value("Authorization", 0);
        auth = first;
      }
      if (!bearer_token_accepted(auth, *state.token)) {
        r.answer = Response::error(ApiError::unauthorized());
        return r;
      }
    }
    auto method = parse_method(req.method == "HEAD" ? std::string("GET") : req.method);
    const Handler* handler = method ? match->path->find(*method) : nullptr;
    if (!handler) {
      Response m = Response::empty(405);
      m.headers.emplace_back("Allow", match->path->allow());
      r.answer = std::move(m);
      return r;
    }
    for (auto& [name, raw] : match->raw_params) {
      auto decoded = decode_path_segment(raw);
      if (!decoded) {
        r.answer = Response::text(
            400, fmt::format("Invalid URL: path parameter `{}` is not valid percent-encoded UTF-8", name));
        return r;
      }
      r.params.emplace_back(name, std::move(*decoded));
    }
    r.handler = handler;
    return r;
  }

  Response run(const httplib::Request& req, Resolved& resolved, HttplibSource& source) {
    std::string path, query;
    split_target(req.target, path, query);
    auto method = parse_method(req.method == "HEAD" ? std::string("GET") : req.method);
    Request request(state, *method, std::move(path), std::move(query), std::move(resolved.params), source);
    try {
      Reply reply = (*resolved.handler)(request);
      if (!reply) return Response::error(reply.error());
      return std::move(*reply);
    } catch (const std::exception& e) {
      return Response::error(ApiError::internal(fmt::format("Internal error: {}", e.what())));
    }
  }

  void write(const httplib::Request& req, Response response, httplib::Response& res) {
    res.status = response.status;
    for (auto& [k, v] : response.headers) res.set_header(k, v);
    if (response.stream) {
      auto stream = response.stream;
      if (req.method == "HEAD") {
        stream->abort();
        res.set_header("Content-Type", response.content_type);
        return;
      }
      {
        std::lock_guard lock(mutex);
        std::erase_if(streams, [](const auto& w) { return w.expired(); });
        streams.push_back(stream);
      }
      if (stopping) stream->abort();
      auto keep_alive = response.keep_alive;
      res.set_chunked_content_provider(
          response.content_type,
          [stream, keep_alive](std::size_t, httplib::DataSink& sink) {
            auto batch = stream->next(keep_alive);
            if (batch.ended) {
              sink.done();
              return true;
            }
            std::string_view out = batch.frames.empty() ? kSseKeepAlive : std::string_view(batch.frames);
            if (!sink.write(out.data(), out.size())) {
              stream->abort();
              return false;
            }
            return true;
          },
          [stream](bool) { stream->abort(); });
      return;
    }
    if (!response.content_type.empty() || !response.body.empty())
      res.set_content(std::move(response.body),
                      response.content_type.empty() ? "application/octet-stream" : response.content_type.c_str());
  }

  // GET and HEAD (and every refusal) are answered here, before httplib reads anything; the
  // methods with a body go on to the content-reader handlers.
  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res) {
    Resolved resolved = resolve(req);
    bool body_method = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (!resolved.answer && body_method) return httplib::Server::HandlerResponse::Unhandled;
    // httplib leaves a body unread on the other methods: the connection cannot go on after it.
    const bool with_body = has_body(req);
    bool stray_body = !body_method && with_body;
    if (resolved.answer) {
      // The body of a refused request is never read: the connection cannot carry another one.
      if (with_body) close_connection(res);
      write(req, std::move(*resolved.answer), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    HttplibSource source(req, nullptr, options.max_body_bytes);
    Response response = run(req, resolved, source);
    if (stray_body) close_connection(res);
    write(req, std::move(response), res);
    return httplib::Server::HandlerResponse::Handled;
  }

  void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    Resolved resolved = resolve(req);
    if (resolved.answer) {
      close_connection(res);
      write(req, std::move(*resolved.answer), res);
      return;
    }
    HttplibSource source(req, reader, options.max_body_bytes);
    Response response = run(req, resolved, source);
    bool drained = source.finish();
    // The route answered from a body that never arrived in time: that answer means nothing.
    if (t_request_timed_out) {
      if (response.stream) response.stream->abort();
      response = Response::text(kRequestTimeoutStatus, std::string(kRequestTimeoutBody));
    }
    if (!drained || t_request_timed_out) close_connection(res);
    write(req, std::move(response), res);
  }

  static void close_connection(httplib::Response& res) {
    res.set_header("Connection", "close");
    t_close_connection = true;
  }

  enum class Next { Ready, Waiting, Closed };

  // Reads the next request's head for a short while after an answer. A client that sends its
  // next request as soon as it has read the answer stays with this worker, sparing each request
  // two hand-overs through the event loop; a slower one waits in the loop, where it costs no
  // worker however slowly its head arrives.
  Next await_next(Connection& c) {
    constexpr auto kGrace = std::chrono::milliseconds(20);
    auto until = Clock::now() + kGrace;
    for (;;) {
      if (!c.pending.empty() && head_arrived(c.pending, 0)) return Next::Ready;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || stopping) return Next::Waiting;
      pollfd p{c.fd.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r == 0 ? Next::Waiting : Next::Closed;
      char buf[16384];
      ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) return Next::Closed;
      auto now = Clock::now();
      if (c.pending.empty()) c.first_byte = now;
      c.last_byte = now;
      c.pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The requests of a connection whose head has arrived, while the next ones follow promptly;
  // then the connection goes back to the event loop while the client keeps it open.
  void serve_request(std::shared_ptr<Connection> c) {
    for (;;) {
      if (stopping) return;
      SocketStream stream(c->fd.get(), kReadTimeoutMs, static_cast<int>(options.write_timeout.count()),
                          std::move(c->pending), c->first_byte + options.request_timeout);
      t_close_connection = false;
      t_request_timed_out = false;
      bool closed = false;
      bool ok = server.process_request(stream, c->requests_left == 1, closed, nullptr);
      if (!ok || closed || t_close_connection || t_request_timed_out || --c->requests_left == 0 || stopping) return;
      c->pending = stream.take_buffered();
      c->idle_since = c->first_byte = c->last_byte = Clock::now();
      Next next = await_next(*c);
      if (next == Next::Closed) return;
      if (next == Next::Waiting) break;
    }
    {
      std::lock_guard lock(mutex);
      if (loop_done) return;
      returned.push_back(std::move(c));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof one);
  }

  // Waiting for requests and reading their heads happens here, on one thread for all
  // connections, so a client that sends its head a byte at a time holds no worker: only a
  // complete head is handed to the pool. Otherwise a few hundred such clients would take every
  // worker and the API would stall until they gave up.
  void event_loop() {
    std::unordered_map<int, std::shared_ptr<Connection>> waiting;
    epoll_event events[64];
    auto last_sweep = Clock::now();
    constexpr int kSweepMs = 50;
    bool failed = false;
    while (!stopping && !failed) {
      // With no connection waiting there is nothing to sweep: the loop sleeps until a client
      // connects or the wake-up rings (a connection given back, or the stop), so the server
      // costs nothing at rest.
      int n = ::epoll_wait(epoll_fd.get(), events, 64, waiting.empty() ? -1 : kSweepMs);
      if (n < 0 && errno != EINTR) {
        std::lock_guard lock(mutex);
        failure = CoreError::io_errno(errno);
        break;
      }
      for (int i = 0; i < n && !stopping && !failed; ++i) {
        int fd = events[i].data.fd;
        if (fd == listen_fd.get())
          failed = !accept_ready(waiting);
        else if (fd == wake_fd.get())
          take_returned(waiting);
        else
          read_head(waiting, fd);
      }
      auto now = Clock::now();
      if (now - last_sweep >= std::chrono::milliseconds(kSweepMs)) {
        expire(waiting, now);
        last_sweep = now;
      }
    }
    std::vector<std::shared_ptr<Connection>> left;
    {
      std::lock_guard lock(mutex);
      loop_done = true;
      left.swap(returned);
    }
  }

  // Accepts every connection waiting; false when accepting failed for good.
  bool accept_ready(std::unordered_map<int, std::shared_ptr<Connection>>& waiting) {
    for (;;) {
      int fd = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (stopping || errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return true;
        }
        std::lock_guard lock(mutex);
        failure = CoreError::io_errno(errno);
        return false;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::size_t requests = options.keep_alive_max_count == 0 ? 1 : options.keep_alive_max_count;
      watch(waiting, std::make_shared<Connection>(fd, requests, Clock::now()));
    }
  }

  // A connection waits in the loop until its head is in, or goes to a worker when it already is
  // (a pipelined request read ahead with the one before).
  void watch(std::unordered_map<int, std::shared_ptr<Connection>>& waiting, std::shared_ptr<Connection> c) {
    if (!c->pending.empty() && head_arrived(c->pending, 0)) {
      pool->enqueue([this, c] { serve_request(c); });
      return;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = c->fd.get();
    if (::epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, c->fd.get(), &e) != 0) return;  // closes it
    waiting.emplace(c->fd.get(), std::move(c));
  }

  void unwatch(std::unordered_map<int, std::shared_ptr<Connection>>& waiting,
               std::unordered_map<int, std::shared_ptr<Connection>>::iterator it) {
    ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_DEL, it->first, nullptr);
    waiting.erase(it);
  }

  void read_head(std::unordered_map<int, std::shared_ptr<Connection>>& waiting, int fd) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Connection& c = *it->second;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      unwatch(waiting, it);  // the client went away
      return;
    }
    auto now = Clock::now();
    if (c.pending.empty()) c.first_byte = now;
    c.last_byte = now;
    std::size_t from = c.pending.size();
    c.pending.append(buf, static_cast<std::size_t>(n));
    if (!head_arrived(c.pending, from)) return;
    auto conn = it->second;
    unwatch(waiting, it);
    pool->enqueue([this, conn] { serve_request(conn); });
  }

  void take_returned(std::unordered_map<int, std::shared_ptr<Connection>>& waiting) {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(wake_fd.get(), &count, sizeof count);
    std::vector<std::shared_ptr<Connection>> back;
    {
      std::lock_guard lock(mutex);
      back.swap(returned);
    }
    for (auto& c : back) watch(waiting, std::move(c));
  }

  // Idle connections close silently after the keep-alive timeout; a request still arriving past
  // its deadline, or silent for longer than a read may wait, gets its 408.
  void expire(std::unordered_map<int, std::shared_ptr<Connection>>& waiting, Clock::time_point now) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      const Connection& c = *it->second;
      bool idle = c.pending.empty();
      bool over = idle ? now - c.idle_since >= options.keep_alive_timeout
                       : now - c.first_byte >= options.request_timeout ||
                             now - c.last_byte >= std::chrono::milliseconds(kReadTimeoutMs);
      if (!over) {
        ++it;
        continue;
      }
      if (!idle) {
        std::string answer = raw_timeout_answer();
        ::send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      auto next = std::next(it);
      unwatch(waiting, it);
      it = next;
    }
  }

  void abort_streams() {
    std::lock_guard lock(mutex);
    for (auto& w : streams)
      if (auto s = w.lock()) s->abort();
    streams.clear();
  }
};

LocalApiServer::LocalApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), port_(impl_->port) {}

LocalApiServer::~LocalApiServer() { stop(); }

std::string LocalApiServer::address() const { return fmt::format("127.0.0.1:{}", port_); }

Result<std::unique_ptr<LocalApiServer>> LocalApiServer::start(ApiState state, ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  impl->options = options;
  const auto& routes = options.routes ? *options.routes : registered_routes();
  TORV_TRY(impl->table, RouteTable::build(routes));

  // Bind first: the port the system picks goes into api.json and the Host check, so nothing
  // else can be set up before it is known. Loopback only.
  auto& svr = impl->server;
  os::Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd.valid()) return fail(CoreError::io_errno(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0)
    return fail(CoreError::io_errno(errno));
  impl->listen_fd = std::move(fd);
  impl->server.set_listening_socket(impl->listen_fd.get());
  int port = ntohs(addr.sin_port);
  impl->port = static_cast<std::uint16_t>(port);
  impl->host_ip = fmt::format("127.0.0.1:{}", port);
  impl->host_name = fmt::format("localhost:{}", port);

  // The discovery file is written before serving starts, so a tool that finds it finds a server
  // that is about to answer; serving goes on without it when it cannot be written.
  if (options.write_discovery) publish_discovery(impl->state, impl->host_ip, impl->port);

  // The router and the event loop's descriptors, all ready before the first connection is taken.
  Impl* self = impl.get();
  impl->epoll_fd.reset(::epoll_create1(EPOLL_CLOEXEC));
  impl->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  for (int watched : {impl->listen_fd.get(), impl->wake_fd.get()}) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = watched;
    if (!impl->epoll_fd.valid() || watched < 0 || ::epoll_ctl(impl->epoll_fd.get(), EPOLL_CTL_ADD, watched, &e) != 0) {
      int err = errno;
      impl->listen_fd.reset();
      return fail(CoreError::io_errno(err));
    }
  }
  impl->pool = std::make_unique<ElasticPool>(options.max_workers);
  svr.set_keep_alive_max_count(options.keep_alive_max_count);
  svr.set_keep_alive_timeout(options.keep_alive_timeout.count());
  // Our own cap is checked first with its own answer; this is httplib's backstop.
  svr.set_payload_max_length(options.max_body_bytes + 1);
  // httplib answers a head or body it failed to read with its own 400; when the read failed
  // because the request's deadline passed, the answer is the 408 instead.
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!t_request_timed_out) return httplib::Server::HandlerResponse::Unhandled;
    res.status = kRequestTimeoutStatus;
    res.set_header("Connection", "close");
    res.set_content(std::string(kRequestTimeoutBody), kTimeoutContentType);
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_pre_routing_handler(
      [self](const httplib::Request& req, httplib::Response& res) { return self->pre_route(req, res); });
  auto with_reader = [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    self->dispatch(req, res, &reader);
  };
  auto without_reader = [self](const httplib::Request& req, httplib::Response& res) {
    self->dispatch(req, res, nullptr);
  };
  svr.Post(".*", httplib::Server::HandlerWithContentReader(with_reader));
  svr.Put(".*", httplib::Server::HandlerWithContentReader(with_reader));
  svr.Patch(".*", httplib::Server::HandlerWithContentReader(with_reader));
  svr.Delete(".*", httplib::Server::HandlerWithContentReader(with_reader));
  svr.Post(".*", httplib::Server::Handler(without_reader));
  svr.Put(".*", httplib::Server::Handler(without_reader));
  svr.Patch(".*", httplib::Server::Handler(without_reader));
  svr.Delete(".*", httplib::Server::Handler(without_reader));

  // The address is logged only once everything that serves it is in place. The token is never logged.
  spdlog::info(kListeningLog, impl->host_ip);

  impl->thread = std::thread([self] {
    self->event_loop();
    std::lock_guard lock(self->mutex);
    self->done = true;
    self->done_cv.notify_all();
  });
  return std::unique_ptr<LocalApiServer>(new LocalApiServer(std::move(impl)));
}

Result<void> LocalApiServer::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->done_cv.wait(lock, [&] { return impl_->done; });
  if (impl_->failure) return fail(*impl_->failure);
  return {};
}

void LocalApiServer::stop() {
  if (!impl_) return;
  if (impl_->stopping.exchange(true)) return;
  impl_->abort_streams();
  ::shutdown(impl_->listen_fd.get(), SHUT_RDWR);
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake_fd.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.set_listening_socket(-1);
  impl_->listen_fd.reset();
  impl_->pool->shutdown();
  impl_->abort_streams();
}

Result<void> serve_local_api(ApiState state, ServerOptions options) {
  TORV_TRY(auto server, LocalApiServer::start(std::move(state), options));
  return server->wait();
}

bool start_local_api(ApiState state, runtime::Runtime& rt) {
  auto server = LocalApiServer::start(std::move(state));
  if (!server) {
    spdlog::error(kServerStoppedLog, server.error().message());
    return false;
  }
  // A failure of the running server is logged from a worker of the runtime, whose shutdown
  // stops the server (wait() then returns success: nothing is logged).
  std::shared_ptr<LocalApiServer> running = std::move(*server);
  rt.spawn_worker(
      "torv-local-api",
      [running](const runtime::CancellationToken&) {
        if (auto r = running->wait(); !r) spdlog::error(kServerStoppedLog, r.error().message());
      },
      [running] { running->stop(); });
  return true;
}

}  // namespace torv::app::api
