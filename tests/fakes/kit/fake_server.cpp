#include "tests/fakes/kit/fake_server.hpp"

#include <httplib.h>

#include <stdexcept>

namespace torv::fakes {

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Without it a response written in two parts waits for the client's delayed ACK (~40 ms).
  server_->set_tcp_nodelay(true);
  // Requests that no route answers are logged here; routed ones in their handler, where the
  // body has been read.
  server_->set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404) log_request(req);
  });
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

httplib::Server& FakeServer::raw() { return *server_; }

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::string pattern = path.starts_with("^") ? path.substr(1) : path;
  if (!path.starts_with("^")) {
    // Escape regex metacharacters so the path matches literally.
    std::string escaped;
    for (char c : path) {
      if (std::string_view(".+*?()[]{}|\\^$").find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
    pattern = escaped;
  }
  // Every handler counts itself in the concurrency meter while it runs.
  handler = [this, inner = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    int now = ++active_;
    int prev = max_concurrent_.load();
    while (now > prev && !max_concurrent_.compare_exchange_weak(prev, now)) {
    }
    struct Leave {
      std::atomic<int>& a;
      ~Leave() { --a; }
    } leave{active_};
    log_request(req);
    inner(req, res);
  };
  if (method == "GET") server_->Get(pattern, std::move(handler));
  else if (method == "POST") server_->Post(pattern, std::move(handler));
  else if (method == "PUT") server_->Put(pattern, std::move(handler));
  else if (method == "DELETE") server_->Delete(pattern, std::move(handler));
  else if (method == "PATCH") server_->Patch(pattern, std::move(handler));
  else throw std::invalid_argument("unsupported method " + method);
}

namespace {
void apply(const ScriptedReply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(r.body, r.content_type);
}
}  // namespace

void FakeServer::reply(const std::string& path, ScriptedReply r) {
  on("GET", path, [r](const httplib::Request&, httplib::Response& res) { apply(r, res); });
}

void FakeServer::reply(const std::string& path, int status, std::string body, std::string content_type) {
  reply(path, ScriptedReply{status, std::move(body), std::move(content_type), {}});
}

void FakeServer::sequence(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies) {
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  auto list = std::make_shared<std::vector<ScriptedReply>>(std::move(replies));
  on(method, path, [state, list](const httplib::Request&, httplib::Response& res) {
    std::size_t i;
    {
      std::lock_guard lock(state->first);
      i = std::min(state->second++, list->size() - 1);
    }
    apply((*list)[i], res);
  });
}

void FakeServer::log_request(const httplib::Request& req) {
  LoggedRequest r;
  r.method = req.method;
  r.path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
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
