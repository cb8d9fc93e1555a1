// The log routes over a real loopback server: statuses and bodies of the four file routes, and
// the run log stream read from a raw connection (keep-alive bytes, filtering, lag reports).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/log/live.hpp"
#include "core/state/db.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_db.hpp"

namespace torv {
namespace {

namespace fs = std::filesystem;
using testing::ApiFixture;
using testing::write_file;

std::string url_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

void set_mtime(const fs::path& p, std::int64_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

// A profile p1 (game directory <data>/profiles/p1/.minecraft) and an instance i1 with logs.
struct LogApi : ApiFixture {
  fs::path profile_root = app->data_dir / "profiles/p1";
  fs::path latest = profile_root / ".minecraft/logs/latest.log";
  fs::path crash = profile_root / ".minecraft/crash-reports/crash-1.txt";
  fs::path server_log = app->data_dir / "instances/i1/server/logs/latest.log";
  std::shared_ptr<log::LogBroadcast> channel = std::make_shared<log::LogBroadcast>();

  explicit LogApi(app::api::ServerOptions options = {}) : ApiFixture({}, options) {
    fs::create_directories(latest.parent_path());
    fs::create_directories(crash.parent_path());
    fs::create_directories(server_log.parent_path());
    write_file(latest, "one\r\ntwo --accessToken tok123\r\nthree\r\n");
    write_file(crash, "Time: now\nDescription: --accessToken tok123 leaked\njava.lang.Error: x\n");
    write_file(server_log, "[Server] Done\n");
    set_mtime(latest, 200);
    set_mtime(crash, 300);
    set_mtime(server_log, 100);
    app->db = testing::migrated_database_file(app->data_dir);
    app->log_tx = channel;
    auto ok = app->db->with([&](state::Connection& c) -> Result<void> {
      TORV_TRY_VOID(c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p1','P','1.21',?1)",
                              (profile_root / ".minecraft").string()));
      TORV_TRY_VOID(
          c.execute("INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, "
                    "mod_name, instance_dir) VALUES ('i1','I','g',1,'1.21','fabric','m',?1)",
                    (app->data_dir / "instances/i1").string()));
      return {};
    });
    if (!ok) throw std::runtime_error(ok.error().display());
  }
};

struct Expect {
  std::string path;
  int status;
  std::string body;  // exact, or its beginning when ending in "..."
  std::string content_type = "";
};

void check(const LogApi& api, const Expect& e) {
  auto r = api.authed("GET", e.path);
  EXPECT_EQ(r.status, e.status) << e.path << "\n" << r.body;
  if (e.body.size() >= 3 && e.body.ends_with("...")) {
    EXPECT_EQ(r.body.substr(0, e.body.size() - 3), e.body.substr(0, e.body.size() - 3)) << e.path;
  } else {
    EXPECT_EQ(r.body, e.body) << e.path;
  }
  if (!e.content_type.empty()) {
    EXPECT_EQ(r.header("content-type").value_or(""), e.content_type) << e.path;
  }
}

TEST(LogRoutes, StatusesAndBodies) {
  LogApi api;
  const std::string text = "text/plain; charset=utf-8";
  const std::string json = "application/json";
  const std::string file = "/v1/logs/file?path=" + url_encode(api.latest.string());
  const std::string outside = (api.tmp / "secret.txt").string();
  write_file(outside, "secret\n");
  const std::string refused = "Not a log or crash-report file of a profile or instance: " + outside;
  write_file(api.crash.parent_path() / "bad.txt", "\xFF\n");
  set_mtime(api.crash.parent_path() / "bad.txt", 50);

  const std::vector<Expect> cases = {
      {file, 200, "one\r\ntwo --accessToken <redacted>\r\nthree\r\n", text},
      {file + "&max_lines=2", 200, "two --accessToken <redacted>\nthree", text},
      {file + "&max_lines=3", 200, "one\r\ntwo --accessToken <redacted>\r\nthree\r\n", text},
      {file + "&max_lines=0", 200, "", text},
      {file + "&maxLines=1&other=x", 200, "one\r\ntwo --accessToken <redacted>\r\nthree\r\n", text},
      {"/v1/logs/file", 400, "Failed to deserialize query string: missing field `path`", text},
      {file + "&max_lines=-1", 400, "Failed to deserialize query string: ...", text},
      {file + "&max_lines=ab", 400, "Failed to deserialize query string: ...", text},
      {file + "&max_lines=", 400, "Failed to deserialize query string: ...", text},
      {file + "&path=x", 400, "Failed to deserialize query string: duplicate field `path`...", text},
      {"/v1/logs/file?path=" + url_encode(outside), 400,
       R"({"error":{"code":"bad_request","message":"IO error: )" + refused + "\"}}", json},
      {"/v1/logs/file?path=" + url_encode((api.latest.parent_path() / "gone.log").string()), 400,
       R"j({"error":{"code":"bad_request","message":"IO error: No such file or directory (os error 2)"}})j", json},
      // The summary is redacted as the file is.
      {"/v1/logs/crash-report?path=" + url_encode(api.crash.string()), 200,
       R"({"description":"--accessToken <redacted> leaked","exception":"java.lang.Error: x","mc_version":null,"timestamp":"now"})",
       json},
      {"/v1/logs/crash-report?path=" + url_encode((api.crash.parent_path() / "bad.txt").string()), 400,
       R"({"error":{"code":"bad_request","message":"stream did not contain valid UTF-8"}})", json},
      {"/v1/logs/crash-report?path=" + url_encode(outside), 400,
       R"({"error":{"code":"bad_request","message":")" + refused + "\"}}", json},
      {"/v1/logs/crash-report", 400, "Failed to deserialize query string: missing field `path`", text},
      {"/v1/instances/i1/logs", 200,
       R"([{"path":")" + api.server_log.string() + R"(","name":"latest.log","size":14,"modified":100,)" +
           R"("is_crash_report":false}])",
       json},
      {"/v1/instances/I1/logs", 404, R"({"error":{"code":"not_found","message":"Instance I1 not found"}})", json},
      {"/v1/instances/a%20b/logs", 404, R"({"error":{"code":"not_found","message":"Instance a b not found"}})", json},
      {"/v1/profiles/p1/logs", 200,
       R"([{"path":")" + api.crash.string() + R"(","name":"crash-1.txt","size":)" +
           std::to_string(fs::file_size(api.crash)) + R"(,"modified":300,"is_crash_report":true},)" + R"({"path":")" +
           api.latest.string() + R"(","name":"latest.log","size":)" + std::to_string(fs::file_size(api.latest)) +
           R"(,"modified":200,"is_crash_report":false},)" + R"({"path":")" + api.crash.parent_path().string() +
           R"(/bad.txt","name":"bad.txt","size":2,"modified":50,)" + R"("is_crash_report":true}])",
       json},
      {"/v1/profiles/nope/logs", 404, R"({"error":{"code":"not_found","message":"Profile nope not found"}})", json},
  };
  for (const auto& c : cases) check(api, c);

  // Every log route sits behind the guard.
  for (const char* path : {"/v1/logs/file", "/v1/logs/crash-report", "/v1/instances/i1/logs", "/v1/profiles/p1/logs",
                           "/v1/runs/p1/logs/stream"}) {
    EXPECT_EQ(api.get(path).status, 401) << path;
  }
}

TEST(LogRoutes, DatabaseFailures) {
  LogApi api;
  // A database without its tables: the instance route words it (400), the profile route
  // answers internal.
  auto conn = state::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  api.app->db = std::make_shared<state::Database>(std::move(*conn));
  check(api, {"/v1/instances/i1/logs", 400,
              R"({"error":{"code":"bad_request","message":"Database error: no such table: instance"}})"});
  check(api, {"/v1/profiles/p1/logs", 500,
              R"({"error":{"code":"internal","message":"Database error: no such table: profile"}})"});
}

TEST(LogRoutes, ListingFailures) {
  LogApi api;
  // A log folder that is a file fails the listing: worded for the instance route, internal for
  // the profile route.
  write_file(api.app->data_dir / "instances/i1/.minecraft/logs", "not a folder");
  write_file(api.profile_root / "server/logs", "not a folder");
  check(api, {"/v1/instances/i1/logs", 400,
              R"j({"error":{"code":"bad_request","message":"IO error: Not a directory (os error 20)"}})j"});
  check(api, {"/v1/profiles/p1/logs", 500,
              R"j({"error":{"code":"internal","message":"IO error: Not a directory (os error 20)"}})j"});
}

// ---- the run log stream over a raw connection ------------------------------------------------

// Reads the head, then decodes the chunked body as it arrives.
class StreamClient {
 public:
  StreamClient(std::uint16_t port, const std::string& token, const std::string& path, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAuthorization: Bearer " + token + "\r\nAccept: text/event-stream\r\n\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      throw std::runtime_error("send");
    while (raw_.find("\r\n\r\n") == std::string::npos) {
      if (!fill(std::chrono::seconds(10))) throw std::runtime_error("no head");
    }
    const auto end = raw_.find("\r\n\r\n");
    head = raw_.substr(0, end);
    raw_.erase(0, end + 4);
  }
  ~StreamClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

  // Reads until the decoded body contains `needle` (searched from `from`); false on timeout.
  bool read_until(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                  std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      decode();
      if (body.find(needle, from) != std::string::npos) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return false;
    }
  }

  std::string head;
  std::string body;  // decoded so far

 private:
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  void decode() {
    for (;;) {
      const auto eol = raw_.find("\r\n");
      if (eol == std::string::npos) return;
      const std::size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
      if (raw_.size() < eol + 2 + size + 2) return;
      body.append(raw_, eol + 2, size);
      raw_.erase(0, eol + 2 + size + 2);
    }
  }
  int fd_ = -1;
  std::string raw_;
};

bool wait_for_subscribers(const log::LogBroadcast& ch, std::size_t n) {
  for (int i = 0; i < 1000; ++i) {
    if (ch.subscriber_count() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Enough lines of `size` bytes to overflow the largest send buffer the kernel grants a socket
// several times over (the reader's receive buffer is kept tiny).
int big_line_count(std::size_t size) {
  std::size_t wmem_max = 4u << 20;
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t lo = 0, def = 0, hi = 0;
  if (in >> lo >> def >> hi) wmem_max = std::max(hi, def);
  return static_cast<int>(std::clamp<std::size_t>(4 * wmem_max / size + 100, 400, 1000));
}

std::string log_event(const std::string& json) { return "event: log\ndata: " + json + "\n\n"; }

TEST(RunLogStream, HeadKeepAliveAndMatchingLinesOnly) {
  LogApi api;
  api.app->timings.log_stream_keep_alive = std::chrono::milliseconds(50);
  // Published before anyone listens: never sent.
  log::publish_log_line(*api.channel, "p1", "client", "early");
  StreamClient a(api.server->port(), api.token, "/v1/runs/p1/logs/stream");
  StreamClient b(api.server->port(), api.token, "/v1/runs/p1/logs/stream");
  ASSERT_TRUE(wait_for_subscribers(*api.channel, 2));
  EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 OK\r\n")) << a.head;
  EXPECT_NE(a.head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find("Cache-Control: no-cache\r\n"), std::string::npos) << a.head;

  // Nothing published: keep-alive comments only.
  ASSERT_TRUE(a.read_until(":\n\n:\n\n"));
  EXPECT_EQ(a.body.find_first_not_of(":\n"), std::string::npos) << a.body;

  api.channel->send(log::LogLine{"other", "client", "not mine", 1});
  api.channel->send(log::LogLine{"p1", "client", "say \"hi\" \\ \t\x01", 2});
  api.channel->send(log::LogLine{"p1", "server", "[stderr] boom", 3});
  const std::string first =
      log_event(R"({"instance_id":"p1","source":"client","line":"say \"hi\" \\ \t\u0001","ts_unix_ms":2})");
  const std::string second =
      log_event(R"({"instance_id":"p1","source":"server","line":"[stderr] boom","ts_unix_ms":3})");
  for (StreamClient* c : {&a, &b}) {
    ASSERT_TRUE(c->read_until(second)) << c->body;
    const auto at = c->body.find(first);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(c->body.find(second), at + first.size());
    EXPECT_EQ(c->body.find("not mine"), std::string::npos);
    EXPECT_EQ(c->body.find("early"), std::string::npos);
    // Keep-alives go on after the lines.
    ASSERT_TRUE(c->read_until(":\n\n", std::chrono::seconds(20), c->body.size()));
  }

  // A client that goes away takes its subscription with it.
  a.close();
  EXPECT_TRUE(wait_for_subscribers(*api.channel, 1));
}

TEST(RunLogStream, SlowReaderIsToldItLaggedThenGetsLinesAgain) {
  // Publishing the lines below can take longer than the server grants a reader that takes
  // nothing on a loaded machine; the stalled reader must not be dropped before it reads again.
  app::api::ServerOptions options;
  options.write_timeout = std::chrono::minutes(2);
  LogApi api(options);
  api.app->timings.log_stream_keep_alive = std::chrono::milliseconds(60'000);
  StreamClient c(api.server->port(), api.token, "/v1/runs/p1/logs/stream", 4096);
  ASSERT_TRUE(wait_for_subscribers(*api.channel, 1));

  // The client reads nothing while far more than the socket buffers can hold is published
  // for the run, so the stream's writer stalls and its subscription stops advancing; then
  // more than a channel's worth of lines of another run push the rest out.
  const std::string big(64 * 1024, 'x');
  const int kBig = big_line_count(big.size());
  for (int i = 0; i < kBig; ++i) log::publish_log_line(*api.channel, "p1", "client", big);
  for (int i = 0; i < 2100; ++i) log::publish_log_line(*api.channel, "other", "client", "filler");
  log::publish_log_line(*api.channel, "p1", "client", "after the gap");

  ASSERT_TRUE(c.read_until("after the gap", std::chrono::seconds(60)));
  const std::string lagged = "event: lagged\ndata: {\"reason\":\"slow_consumer\"}\n\n";
  const auto at = c.body.find(lagged);
  ASSERT_NE(at, std::string::npos);
  // Each time the channel laps the subscription is one report. Mostly the writer stays stalled
  // until everything is published and is lapped once; but the kernel may grow the send buffer of
  // the stalled socket while the filler lines go out, and a writer that wakes then is lapped again
  // by the next of them. Every report comes before the stream goes on with the line after the gap.
  EXPECT_EQ(c.body.find(lagged, c.body.find("after the gap")), std::string::npos);
  EXPECT_LT(at, c.body.find("after the gap"));
  std::size_t big_lines = 0;
  for (auto p = c.body.find(big); p != std::string::npos; p = c.body.find(big, p + big.size())) ++big_lines;
  EXPECT_GT(big_lines, 0u);
  EXPECT_LT(big_lines, static_cast<std::size_t>(kBig));
  EXPECT_EQ(c.body.find("filler"), std::string::npos);
}

}  // namespace
}  // namespace torv
