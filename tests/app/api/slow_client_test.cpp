// Clients that send their request a byte at a time: each request must arrive within the request
// timeout or get 408, and a crowd of them must not take the API away from everyone else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/api_fixture.hpp"

using namespace torv;
using namespace torv::app::api;
using namespace std::chrono_literals;
using torv::testing::ApiFixture;

namespace {

// A route that reads its body and one that never does (the server drains that body itself).
std::vector<RouteEntry> body_routes() {
  std::vector<RouteEntry> r;
  r.push_back(make_route(Method::Post, "/v1/t/echo", [](Request& q) -> Reply {
    auto body = q.read_body();
    if (!body) return Response::text(400, body.error().message);
    return Response::text(200, "got " + *body);
  }));
  r.push_back(
      make_route(Method::Post, "/v1/t/ignore", [](Request&) -> Reply { return Response::text(200, "ignored"); }));
  // Work that outlasts the request timeout, as a launch that waits for its game does.
  r.push_back(make_route(Method::Post, "/v1/t/slow", [](Request&) -> Reply {
    std::this_thread::sleep_for(1500ms);
    return Response::text(200, "done");
  }));
  return r;
}

// Three hundred tricklers and the server's own sockets need more descriptors than some shells
// allow by default.
void allow_many_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlimit want = limit;
  want.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  if (want.rlim_cur > limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &want);
}

// Reads without blocking whatever has arrived; false once the server closed the connection.
bool drain(int fd, std::string& got) {
  char buf[1024];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
}

constexpr std::string_view kTimeoutBody = "\r\n\r\nRequest Timeout";

}  // namespace

TEST(ApiSlowClients, EachPartOfARequestMustArriveBeforeTheDeadline) {
  ApiFixture api(body_routes(), ServerOptions{.request_timeout = 1500ms});
  std::string host = "Host: 127.0.0.1:" + std::to_string(api.server->port()) + "\r\n";
  std::string auth = "Authorization: Bearer " + api.token + "\r\n";
  struct Case {
    std::string name;
    std::string at_once;   // sent on connecting
    std::string trickled;  // then a byte every `every`
    std::chrono::milliseconds every;
    std::string expect_start;
    std::string expect_end;
  };
  const std::vector<Case> cases = {
      {"head without the token", "", "GET /v1/info HTTP/1.1\r\n" + host + "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n",
       150ms, "HTTP/1.1 408 ", std::string(kTimeoutBody)},
      {"head of a body request", "POST /v1/t/echo HTTP/1.1\r\n", host + auth + "Content-Length: 4\r\n\r\nbody", 150ms,
       "HTTP/1.1 408 ", std::string(kTimeoutBody)},
      {"body the route reads", "POST /v1/t/echo HTTP/1.1\r\n" + host + auth + "Content-Length: 40\r\n\r\n",
       std::string(40, 'b'), 150ms, "HTTP/1.1 408 ", std::string(kTimeoutBody)},
      {"body the route ignores", "POST /v1/t/ignore HTTP/1.1\r\n" + host + auth + "Content-Length: 40\r\n\r\n",
       std::string(40, 'b'), 150ms, "HTTP/1.1 408 ", std::string(kTimeoutBody)},
      // Slow but within the deadline: served as usual.
      {"head and body in time", "POST /v1/t/echo HTTP/1.1\r\n" + host + auth + "Connection: close\r\n",
       "Content-Length: 2\r\n\r\nok", 10ms, "HTTP/1.1 200 ", "\r\n\r\ngot ok"},
  };
  std::vector<std::thread> clients;
  std::vector<std::string> answers(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clients.emplace_back([&, i] {
      const Case& c = cases[i];
      int fd = torv::testing::connect_loopback(api.server->port());
      if (fd < 0) return;
      bool open = c.at_once.empty() || ::send(fd, c.at_once.data(), c.at_once.size(), MSG_NOSIGNAL) > 0;
      for (std::size_t k = 0; open && k < c.trickled.size(); ++k) {
        std::this_thread::sleep_for(c.every);
        open = drain(fd, answers[i]) && answers[i].empty() && ::send(fd, &c.trickled[k], 1, MSG_NOSIGNAL) == 1;
      }
      answers[i] += torv::testing::read_until_closed(fd);
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(answers[i].starts_with(cases[i].expect_start)) << cases[i].name << "\n" << answers[i];
    EXPECT_TRUE(answers[i].ends_with(cases[i].expect_end)) << cases[i].name << "\n" << answers[i];
    if (cases[i].expect_start.starts_with("HTTP/1.1 408")) {
      EXPECT_NE(answers[i].find("Connection: close\r\n"), std::string::npos) << cases[i].name << "\n" << answers[i];
    }
  }
}

TEST(ApiSlowClients, ThreeHundredTricklersLeaveTheApiAnswering) {
  allow_many_descriptors();
  ApiFixture api({}, ServerOptions{.request_timeout = 3s});
  const std::uint16_t port = api.server->port();
  // More tricklers than the server has workers; none of them sends the token. At a byte every
  // 250 ms the head would take over ten seconds to arrive.
  constexpr int kTricklers = 300;
  const std::string head =
      "GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: */*\r\n\r\n";

  struct Trickler {
    int fd = -1;
    std::size_t sent = 0;
    std::string got;
    bool open = true;
  };
  std::vector<Trickler> tricklers(kTricklers);
  for (auto& t : tricklers) {
    t.fd = torv::testing::connect_loopback(port);
    ASSERT_GE(t.fd, 0) << std::strerror(errno);
  }
  std::atomic<int> rounds{0};
  std::thread trickle([&] {
    // Bounded: ends when every trickler is answered or closed, or after twenty seconds.
    auto give_up = std::chrono::steady_clock::now() + 20s;
    for (bool any = true; any && std::chrono::steady_clock::now() < give_up; ++rounds) {
      any = false;
      for (auto& t : tricklers) {
        if (!t.open) continue;
        t.open = drain(t.fd, t.got) && t.got.empty() && t.sent < head.size() &&
                 ::send(t.fd, &head[t.sent], 1, MSG_NOSIGNAL) == 1;
        if (t.open) ++t.sent;
        any = any || t.open;
      }
      std::this_thread::sleep_for(250ms);
    }
  });
  while (rounds < 2) std::this_thread::sleep_for(10ms);

  // While they trickle, the open route and a guarded one still answer.
  net::HttpRequest health;
  health.method = "GET";
  health.url = api.url("/healthz");
  health.timeout = 5s;
  auto h = api.client.send(health);
  net::HttpRequest info = health;
  info.url = api.url("/v1/info");
  info.headers = api.auth();
  auto i = api.client.send(info);
  trickle.join();

  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->status, 200);
  ASSERT_TRUE(i) << i.error().message;
  EXPECT_EQ(i->status, 200);
  // Every trickler got its 408 before it could finish its head, and the connection closed.
  int timed_out = 0;
  std::string first_other;
  for (auto& t : tricklers) {
    t.got += torv::testing::read_until_closed(t.fd);
    ::close(t.fd);
    bool ok = t.got.starts_with("HTTP/1.1 408 ") && t.got.ends_with(kTimeoutBody) && t.sent < head.size();
    timed_out += ok;
    if (!ok && first_other.empty()) first_other = "sent " + std::to_string(t.sent) + " bytes, got: " + t.got;
  }
  EXPECT_EQ(timed_out, kTricklers) << first_other;
}

// The timeout bounds the arrival of a request, not the work it asks for: a request that arrived
// whole is answered however long its route runs, with or without an empty body.
TEST(ApiSlowClients, ARouteMayRunPastTheRequestTimeout) {
  ApiFixture api(body_routes(), ServerOptions{.request_timeout = 500ms});
  std::string host = "Host: 127.0.0.1:" + std::to_string(api.server->port()) + "\r\n";
  std::string auth = "Authorization: Bearer " + api.token + "\r\n";
  for (std::string length : {"", "Content-Length: 0\r\n"}) {
    std::string request = "POST /v1/t/slow HTTP/1.1\r\n" + host + auth + length + "Connection: close\r\n\r\n";
    int fd = torv::testing::connect_loopback(api.server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer = torv::testing::read_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << length << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\ndone")) << length << answer;
  }
}
