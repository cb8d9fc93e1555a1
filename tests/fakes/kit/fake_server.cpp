#include "tests/fakes/kit/fake_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <type_traits>

#include "core/download/manager.hpp"
#include "tests/fakes/kit/test_tls.hpp"

namespace torv::fakes {

namespace {
bool& routed_on_this_thread() {
  thread_local bool routed = false;
  return routed;
}

std::unique_ptr<httplib::Server> make_server(FakeServer::Scheme scheme) {
  if (scheme == FakeServer::Scheme::Http) return std::make_unique<httplib::Server>();
  const TestTls& tls = test_tls();
  auto server = std::make_unique<httplib::SSLServer>(tls.cert, tls.key);
  if (!server->is_valid()) throw std::runtime_error("fake server could not set up TLS");
  return server;
}

// `pattern` is an exact path, or a regex when it starts with '^'.
bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.starts_with("^")) return pattern == path;
  return std::regex_match(path, std::regex(pattern.substr(1)));
}
}  // namespace

FakeServer::FakeServer(Scheme scheme, std::string host)
    : scheme_(scheme), host_(std::move(host)), server_(make_server(scheme)) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_max_count(1000);
  // Without it a response written in two parts waits for the client's delayed ACK (~40 ms).
  server_->set_tcp_nodelay(true);
  server_->set_socket_options([this](int sock) {
    httplib::default_socket_options(sock);
    listen_fd_ = sock;
  });
  // Requests that no route answers are logged here; routed ones in their handler, where the
  // body has been read. A route may answer 404 itself, so the error handler checks whether a
  // route ran for this request (both run on the connection's thread).
  server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    routed_on_this_thread() = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404 && !routed_on_this_thread()) log_request(req);
  });
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::start() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = false;
  }
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake server could not bind " + host_);
  // The library listens with a backlog of 5; many clients connecting at once would lose SYNs
  // and wait a second for the retransmission. Linux lets a second listen() raise it.
  if (listen_fd_ >= 0) ::listen(listen_fd_, 1024);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool FakeServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mutex_);
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeServer::reset_max_concurrent() {
  for (int i = 0; i < 3000 && active_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  max_concurrent_.store(active_.load());
}

void FakeServer::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) {
    // The download engine keeps idle connections open; the server would wait for each one's
    // keep-alive timeout before it could stop.
    download::detail::wait_until_idle();
    download::detail::drop_connections();
    server_->stop();
    thread_.join();
  }
}

std::string FakeServer::base_url() const {
  return (scheme_ == Scheme::Https ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

httplib::Server& FakeServer::raw() { return *server_; }

std::vector<std::string> path_segments(const std::string& target, std::string_view prefix) {
  std::string path = target.substr(0, target.find('?'));
  path = path.substr(prefix.size());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < path.size()) {
    if (path[start] == '/') {
      ++start;
      continue;
    }
    std::size_t end = path.find('/', start);
    out.push_back(httplib::detail::decode_url(path.substr(start, end - start), false));
    if (end == std::string::npos) break;
    start = end;
  }
  return out;
}

namespace {
// `path` as the library's route pattern: a regex stays, an exact path has its metacharacters
// escaped so it matches literally.
std::string route_pattern(const std::string& path) {
  if (path.starts_with("^")) return path.substr(1);
  std::string escaped;
  for (char c : path) {
    if (std::string_view(".+*?()[]{}|\\^$").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Reads and drops a body a streaming route did not want, so the connection can go on.
void drain(const httplib::ContentReader* reader) {
  if (reader) (*reader)([](const char*, std::size_t) { return true; });
}
}  // namespace

// Every request counts itself in the concurrency meter from the start of its handler until
// its response is gone, i.e. until the whole body (streamed or not) has been written.
void FakeServer::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                       const StreamHandler& inner) {
  int now = ++active_;
  int prev = max_concurrent_.load();
  while (now > prev && !max_concurrent_.compare_exchange_weak(prev, now)) {
  }
  auto hold_meter = std::shared_ptr<void>(nullptr, [this](void*) { --active_; });
  routed_on_this_thread() = true;
  log_request(req);
  if (auto reply = scripted(req); reply && reply->route_answers) {
    route_answer(*reply, req, res, [&](const httplib::Request& q, httplib::Response& r) { inner(q, r, reader); });
  } else if (reply) {
    drain(reader);
    apply(*reply, res);
  } else {
    inner(req, res, reader);
  }
  auto prev_releaser = std::move(res.content_provider_resource_releaser_);
  res.content_provider_resource_releaser_ = [hold_meter, prev_releaser](bool success) {
    if (prev_releaser) prev_releaser(success);
  };
}

namespace {
// Adds `handler` for `method` on `pattern`; a handler that reads its body itself exists for the
// methods that carry one.
template <class H>
void add_route(httplib::Server& server, const std::string& method, const std::string& pattern, H handler) {
  if (method == "POST") return void(server.Post(pattern, std::move(handler)));
  if (method == "PUT") return void(server.Put(pattern, std::move(handler)));
  if (method == "PATCH") return void(server.Patch(pattern, std::move(handler)));
  if (method == "DELETE") return void(server.Delete(pattern, std::move(handler)));
  if constexpr (std::is_same_v<H, httplib::Server::Handler>) {
    if (method == "GET") return void(server.Get(pattern, std::move(handler)));
    if (method == "OPTIONS") return void(server.Options(pattern, std::move(handler)));
  }
  throw std::invalid_argument("unsupported method " + method);
}
}  // namespace

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  httplib::Server::Handler routed = [this, inner = std::move(handler)](const httplib::Request& req,
                                                                       httplib::Response& res) {
    serve(req, res, nullptr,
          [&](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader*) { inner(q, r); });
  };
  add_route(*server_, method, route_pattern(path), std::move(routed));
}

void FakeServer::on_stream(const std::string& method, const std::string& path, StreamHandler handler) {
  httplib::Server::HandlerWithContentReader routed =
      [this, inner = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) { serve(req, res, &reader, inner); };
  add_route(*server_, method, route_pattern(path), std::move(routed));
}

ScriptedReply html_error(int status) {
  ScriptedReply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) +
           "</title></head><body><h1>Something went wrong</h1><p>Please try again later.</p></body></html>\n";
  return r;
}

void FakeServer::apply(const ScriptedReply& r, httplib::Response& res) {
  if (r.before) r.before();
  if (r.delay.count() > 0 && !pause(r.delay)) return;
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  bool plain = !r.announced_length && !r.chunked && r.chunk_size == 0 && r.chunk_delay.count() == 0 && !r.stall_at;
  if (plain) {
    res.set_content(r.body, r.content_type);
    return;
  }
  auto body = std::make_shared<const std::string>(r.body);
  // Writes the whole body through the sink in pieces; false when the transfer should break off.
  auto send = [this, body, r](httplib::DataSink& sink) -> bool {
    const std::size_t size = body->size();
    const std::size_t piece = r.chunk_size ? r.chunk_size : std::max<std::size_t>(size, 1);
    std::size_t pos = 0;
    bool stalled = false;
    auto maybe_stall = [&]() -> bool {
      if (r.stall_at && !stalled && pos >= *r.stall_at) {
        stalled = true;
        return hold(sink, r.stall_for);
      }
      return true;
    };
    while (pos < size) {
      if (!maybe_stall()) return false;
      std::size_t end = std::min(size, pos + piece);
      if (r.stall_at && !stalled && *r.stall_at > pos && *r.stall_at < end) end = *r.stall_at;
      if (r.chunk_delay.count() > 0 && !pause(r.chunk_delay)) return false;
      if (!sink.write(body->data() + pos, end - pos)) return false;
      pos = end;
    }
    return maybe_stall();
  };
  if (r.chunked) {
    res.set_chunked_content_provider(r.content_type, [send](std::size_t, httplib::DataSink& sink) {
      if (!send(sink)) return false;
      sink.done();
      return true;
    });
    return;
  }
  const std::size_t length = r.announced_length.value_or(body->size());
  const std::size_t real = body->size();
  res.set_content_provider(length, r.content_type,
                           [send, length, real](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset != 0) return false;
                             if (!send(sink)) return false;
                             // A body shorter than announced ends with the connection closing.
                             return real >= length;
                           });
}

bool FakeServer::hold(httplib::DataSink& sink, std::chrono::milliseconds d) {
  // In short steps, so a stall ends with the client that gave up on it instead of holding one
  // of the server's threads for all of `d`.
  constexpr std::chrono::milliseconds kStep{20};
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (!pause(std::min(left, kStep))) return false;
    if (sink.is_writable && !sink.is_writable()) return false;
  }
}

void FakeServer::route_answer(const ScriptedReply& r, const httplib::Request& req, httplib::Response& res,
                              const Handler& inner) {
  if (r.before) r.before();
  if (r.delay.count() > 0 && !pause(r.delay)) return;
  inner(req, res);
  if (!r.cut_in_half) return;
  if (res.content_provider_) return cut_streamed(res);
  ScriptedReply cut;
  cut.status = res.status;
  cut.content_type = res.get_header_value("Content-Type");
  cut.announced_length = res.body.size();
  cut.body = res.body.substr(0, res.body.size() / 2);
  if (res.body.empty()) {
    // Nothing to cut in half: the answer stops after its headers. It announces a byte that
    // never comes and holds the connection until the client gives up (or the server stops).
    cut.announced_length = 1;
    cut.stall_at = 0;
    cut.stall_for = std::chrono::hours(1);
  }
  res.body.clear();
  res.headers.erase("Content-Type");
  apply(cut, res);
}

// A streamed body of a known length stops halfway through it; one without a length (chunked)
// goes out as it is.
void FakeServer::cut_streamed(httplib::Response& res) {
  if (res.is_chunked_content_provider_ || res.content_length_ == 0) return;
  const std::size_t half = res.content_length_ / 2;
  res.content_provider_ = [inner = std::move(res.content_provider_), half](std::size_t offset, std::size_t length,
                                                                           httplib::DataSink& sink) {
    std::size_t sent = offset;
    httplib::DataSink part;
    part.is_writable = sink.is_writable;
    part.done = sink.done;
    part.write = [&](const char* data, std::size_t n) {
      const std::size_t take = std::min(n, half > sent ? half - sent : 0);
      if (take > 0 && !sink.write(data, take)) return false;
      sent += take;
      return take == n;
    };
    // Ending the provider short of the announced length closes the connection.
    return inner(offset, length, part) && sent < half;
  };
}

void FakeServer::reply(const std::string& path, ScriptedReply r) {
  on("GET", path, [this, r](const httplib::Request&, httplib::Response& res) { apply(r, res); });
}

void FakeServer::reply(const std::string& path, int status, std::string body, std::string content_type) {
  reply(path, ScriptedReply{status, std::move(body), std::move(content_type), {}});
}

void FakeServer::sequence(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies) {
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  auto list = std::make_shared<std::vector<ScriptedReply>>(std::move(replies));
  on(method, path, [this, state, list](const httplib::Request&, httplib::Response& res) {
    std::size_t i;
    {
      std::lock_guard lock(state->first);
      i = std::min(state->second++, list->size() - 1);
    }
    apply((*list)[i], res);
  });
}

void FakeServer::script(const std::string& method, const std::string& path, ScriptedReply reply) {
  bool new_route = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(scripts_, [&](const Script& s) { return s.method == method && s.path == path; });
    scripts_.push_back(Script{method, path, std::move(reply)});
    const auto key = std::make_pair(method, path);
    if (std::find(script_routes_.begin(), script_routes_.end(), key) == script_routes_.end()) {
      script_routes_.push_back(key);
      new_route = true;
    }
  }
  // Reached only when no earlier route matches; the script answers before it while it stands.
  if (new_route) on(method, path, [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
}

void FakeServer::unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  std::erase_if(scripts_, [&](const Script& s) { return s.method == method && s.path == path; });
}

std::optional<ScriptedReply> FakeServer::scripted(const httplib::Request& req) const {
  std::lock_guard lock(mutex_);
  // The latest script wins where several match.
  for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it)
    if (it->method == req.method && path_matches(it->path, req.path)) return it->reply;
  return std::nullopt;
}

void FakeServer::log_request(const httplib::Request& req) {
  LoggedRequest r;
  r.method = req.method;
  r.path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  r.raw_path = req.target.substr(0, q);
  for (const auto& [k, v] : req.headers) {
    std::string lower = k;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[lower] = v;
  }
  r.body = req.body;
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(r));
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_)
    if (r.path == path) ++n;
  return n;
}

void FakeServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

}  // namespace torv::fakes
