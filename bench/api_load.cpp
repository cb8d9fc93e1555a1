// Load check of the local API: many concurrent keep-alive connections, each sending guarded
// requests back to back, against the real server on loopback. Every answer is checked (status
// and body); the run reports errors, throughput and latency percentiles. With tricklers, that
// many more connections send a request head a byte every 250 ms throughout, without the token,
// as a client that holds connections open would.
//
//   bench_api_load [connections=64] [requests_per_connection=2000] [tricklers=0]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/src/api/server.hpp"
#include "app/src/api/token.hpp"
#include "app/src/app_state.hpp"

using namespace torv;
using Clock = std::chrono::steady_clock;

namespace {

// A minimal blocking HTTP client for one thread, holding one socket across requests. `request`
// opens the socket when needed, sends the raw text and lets `read_response` cut exactly one answer
// out of `buf_`. It is not synchronized, so each load thread has its own.
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { close_fd(); }

  // One request; the answer's status and body, or status 0 on a transport failure.
  std::pair<int, std::string> request(const std::string& raw) {
    // At most two tries, so a connection the server closed between requests costs one reconnect
    // and not an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open_fd()) return {0, "connect failed"};
      if (!send_all(raw)) {
        close_fd();
        continue;  // the server ended the keep-alive connection: reconnect once
      }
      auto r = read_response();
      // Losing the answer on a reused connection usually means the server had closed it while
      // idle, so the request is sent again on a new one. On a fresh connection, or on the second
      // try, the failure is returned and counts as an error.
      if (r.first == 0 && attempt == 0 && fresh_ == false) {
        close_fd();
        continue;
      }
      fresh_ = false;
      return r;
    }
    return {0, "send failed"};
  }

 private:
  bool open_fd() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close_fd();
      return false;
    }
    // Small requests go out at once instead of being held back by Nagle's algorithm, which would
    // distort the latencies.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bytes left from the previous connection would otherwise be read as the start of the next
    // answer.
    buf_.clear();
    fresh_ = true;
    return true;
  }
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send_all(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; without it SIGPIPE would end the whole benchmark.
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool fill() {
    char tmp[16384];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    // Zero means the server closed the connection and a negative value an error; callers treat
    // both as the end.
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  std::pair<int, std::string> read_response() {
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {0, "connection closed"};
    std::string head = buf_.substr(0, head_end);
    // The status starts after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    int status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // 15 is the length of "content-length:", and `strtoul` skips the space after it. Without the
    // header the length stays 0 and the body is taken as empty; chunked bodies are not decoded.
    if (auto p = lower.find("content-length:"); p != std::string::npos)
      length = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
    bool close = lower.find("connection: close") != std::string::npos;
    // The 4 is the blank line's "\r\n\r\n". With a head of 80 bytes and the 11-byte body
    // {"ok":true}, this waits for 95 bytes, and the same 95 are then erased so that the buffer
    // begins at the next answer.
    while (buf_.size() < head_end + 4 + length)
      if (!fill()) return {0, "short body"};
    std::string body = buf_.substr(head_end + 4, length);
    buf_.erase(0, head_end + 4 + length);
    // Closing here makes the next `request` open a new connection at once, without first failing
    // on this one.
    if (close) close_fd();
    return {status, body};
  }

  int port_;
  int fd_ = -1;
  // True from opening a connection until its first answer has been handled; `request` uses it to
  // tell a stale connection from a failing server.
  bool fresh_ = false;
  std::string buf_;
};

}  // namespace

// Starts the server in this process, runs the tricklers and the load threads against it, then
// merges the latencies and prints the figures. The exit code is 0 only when the server started and
// every answer matched.
int main(int argc, char** argv) {
  int connections = argc > 1 ? std::atoi(argv[1]) : 64;
  int per_connection = argc > 2 ? std::atoi(argv[2]) : 2000;
  int tricklers = argc > 3 ? std::atoi(argv[3]) : 0;
  spdlog::set_level(spdlog::level::warn);

  auto app = std::make_shared<app::AppState>(net::HttpClient({"bench", ""}));
  app->data_dir = "/tmp/torv-api-load";
  app->api_base_url = "https://platform.example";
  std::string token = app::api::generate_api_token();
  app::api::ServerOptions options;
  options.write_discovery = false;
  auto server = app::api::LocalApiServer::start(
      app::api::ApiState{app, app->data_dir, std::make_shared<const std::string>(token), nullptr}, options);
  if (!server) {
    std::fprintf(stderr, "start failed: %s\n", server.error().display().c_str());
    return 1;
  }
  int port = (*server)->port();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string info = "GET /v1/info HTTP/1.1\r\n" + host + "Authorization: Bearer " + token + "\r\n\r\n";
  std::string health = "GET /healthz HTTP/1.1\r\n" + host + "\r\n";
  std::string denied = "GET /v1/info HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n\r\n";
  // Compared byte for byte with the answer, so a change to the version, the member order or the
  // two values set on `app` above must be made here too, or every info request counts as an error.
  std::string expected_info =
      R"({"version":"0.1.62","dev_mode":false,"buildloft_url":"https://platform.example","data_dir":"/tmp/torv-api-load"})";

  // Each trickler reconnects when the server times its request out, until the load is over.
  std::atomic<bool> load_over{false};
  std::atomic<long> timed_out{0};
  // One thread serves all the tricklers. With none asked for it returns immediately, and the join
  // further down still works.
  std::thread trickle([&] {
    if (tricklers <= 0) return;
    // The padding alone takes 50 s at one byte every 250 ms, which keeps the head unfinished for a
    // long time.
    std::string slow = "GET /v1/info HTTP/1.1\r\n" + host + "X-Padding: " + std::string(200, 'p') + "\r\n\r\n";
    std::vector<int> fds(tricklers, -1);
    std::vector<std::size_t> sent(tricklers, 0);
    while (!load_over) {
      for (int t = 0; t < tricklers; ++t) {
        if (fds[t] < 0) {
          fds[t] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<std::uint16_t>(port));
          if (::connect(fds[t], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fds[t]);
            fds[t] = -1;
            continue;
          }
          sent[t] = 0;
        }
        char buf[512];
        // Looks for an answer without blocking, since waiting on one socket would hold up the
        // bytes of all the others.
        ssize_t got = ::recv(fds[t], buf, sizeof buf, MSG_DONTWAIT);
        bool answered = got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        // The tests run in order, so a byte is sent only when nothing has come back and some of
        // the head remains. An answer, a close, a finished head or a failed send all lead to a
        // reconnect in the next round.
        if (answered || sent[t] >= slow.size() || ::send(fds[t], &slow[sent[t]], 1, MSG_NOSIGNAL) != 1) {
          if (got > 0 && std::string_view(buf, static_cast<std::size_t>(got)).starts_with("HTTP/1.1 408")) ++timed_out;
          ::close(fds[t]);
          fds[t] = -1;
          continue;
        }
        ++sent[t];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });

  std::atomic<long> errors{0}, done{0};
  // One vector per thread, all created before the threads start, so each thread can append to its
  // own without a lock and the references stay valid.
  std::vector<std::vector<double>> latencies(connections);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Connection conn(port);
      auto& lat = latencies[c];
      lat.reserve(per_connection);
      for (int i = 0; i < per_connection; ++i) {
        // Of every ten requests one is a health check, one carries a wrong token and eight are
        // guarded info calls: 200, 200 and 1600 of the default 2000.
        int kind = i % 10;  // mostly guarded info, some health checks and refused tokens
        const std::string& raw = kind == 0 ? health : kind == 1 ? denied : info;
        auto t0 = Clock::now();
        auto [status, body] = conn.request(raw);
        // The time covers the whole call, including any connect or retry, and failed requests are
        // recorded as well.
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bool ok = kind == 0   ? status == 200 && body == R"({"ok":true})"
                  : kind == 1 ? status == 401
                              : status == 200 && body == expected_info;
        if (!ok) ++errors;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Set only after the load threads are joined and the time is taken, so the tricklers stay active
  // for the whole load and their winding down is not measured.
  load_over = true;
  trickle.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    // Picks from the sorted values by position: 128000 samples and p = 0.5 give index 64000. The
    // minimum keeps p = 1 on the last element instead of one past it.
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  std::printf(
      "connections %d, requests %ld, errors %ld, %.2f s, %.0f requests/s, latency p50 %.0f us, p99 %.0f us, max %.0f "
      "us\n",
      connections, done.load(), errors.load(), seconds, done.load() / seconds, pct(0.5), pct(0.99),
      all.empty() ? 0.0 : all.back());
  if (tricklers > 0) std::printf("tricklers %d, timed out with 408: %ld\n", tricklers, timed_out.load());
  (*server)->stop();
  return errors.load() == 0 ? 0 : 1;
}
