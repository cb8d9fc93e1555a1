// The server over loopback: discovery file, Host check, 404/405, health and info.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/util/version.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/log_capture.hpp"

using namespace torv;
using namespace torv::app::api;
using torv::testing::ApiFixture;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;
namespace fs = std::filesystem;

namespace {

using torv::testing::LogCapture;

// Sends `wire` on a fresh loopback connection to `port` and reads until the server closes it;
// "(no connection)" when none could be made.
std::string exchange(std::uint16_t port, const std::string& wire) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, wire.data(), wire.size(), 0) != static_cast<ssize_t>(wire.size())) {
    ::close(fd);
    return "(no connection)";
  }
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

}  // namespace

TEST(ApiServer, DiscoveryFileIsExactPrivateAndReplacedAtEachStart) {
  {
    ApiFixture api;
    std::string path = (api.app->data_dir / "api.json").string();
    // The data directory did not exist before the start.
    std::string text = read_file(path);
    std::string expected = fmt::format(
        "{{\n  \"version\": 1,\n  \"base_url\": \"http://127.0.0.1:{0}\",\n  \"port\": {0},\n  \"token\": \"{1}\",\n"
        "  \"pid\": {2},\n  \"data_dir\": \"{3}\"\n}}",
        api.server->port(), api.token, ::getpid(), api.app->data_dir.string());
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : fs::directory_iterator(api.app->data_dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    // The base URL in the file reaches the server.
    auto j = nlohmann::json::parse(text);
    auto r = api.client.get(j["base_url"].get<std::string>() + "/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    // A second start on the same data directory: new token and port in the file.
    std::string second_token = generate_api_token();
    auto state = api.state();
    state.token = std::make_shared<const std::string>(second_token);
    auto second = LocalApiServer::start(state, ServerOptions{.routes = &api.routes});
    ASSERT_TRUE(second);
    auto j2 = nlohmann::json::parse(read_file(path));
    EXPECT_EQ(j2["token"], second_token);
    EXPECT_NE(second_token, api.token);
    EXPECT_EQ(j2["port"], (*second)->port());
    EXPECT_EQ(j2["base_url"], (*second)->base_url());
  }
}

TEST(ApiServer, DiscoveryTextEscapesOnlyWhatJsonRequires) {
  ApiDiscovery d;
  d.base_url = "http://127.0.0.1:1";
  d.port = 1;
  d.token = "t";
  d.pid = 7;
  d.data_dir = "C:\\Users\\Zoë\\\"x\"\x01";
  EXPECT_EQ(api_discovery_text(d),
            "{\n  \"version\": 1,\n  \"base_url\": \"http://127.0.0.1:1\",\n  \"port\": 1,\n  \"token\": \"t\",\n"
            "  \"pid\": 7,\n  \"data_dir\": \"C:\\\\Users\\\\Zoë\\\\\\\"x\\\"\\u0001\"\n}");
}

TEST(ApiServer, UnwritableDiscoveryFileIsLoggedAndServingGoesOn) {
  LogCapture logs;
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto app = std::make_shared<app::AppState>(torv::testing::api_test_client());
  std::vector<RouteEntry> routes = registered_routes();
  ApiState state{app, tmp / "file/data", std::make_shared<const std::string>("tok"), nullptr};
  auto server = LocalApiServer::start(state, ServerOptions{.routes = &routes});
  ASSERT_TRUE(server);
  auto r = torv::testing::api_test_client().get((*server)->base_url() + "/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::string text = logs.text();
  EXPECT_NE(text.find("error Failed to write api.json: Not a directory (os error 20)"), std::string::npos) << text;
  EXPECT_NE(text.find("info Torv local API listening on http://" + (*server)->address()), std::string::npos) << text;
  EXPECT_EQ(text.find("tok"), std::string::npos) << "the token is never logged";

  // A data directory that is not valid UTF-8 cannot be written into the file.
  ApiDiscovery d;
  d.data_dir = "/tmp/\xff";
  auto w = write_api_discovery_file(tmp.path(), d);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "path contains invalid UTF-8 characters");
}

// A file left by an earlier run names a port and a token that are gone: when this start cannot
// write its own, that one goes too, so no local tool is sent to a dead or foreign address.
TEST(ApiServer, AStaleDiscoveryFileGoesWhenTheNewOneCannotBeWritten) {
  LogCapture logs;
  TempDir tmp;
  // A folder name the file cannot carry: its data_dir member must be UTF-8.
  const fs::path data = tmp / "data-\xff";
  fs::create_directories(data);
  write_file(data / "api.json", R"({"base_url":"http://127.0.0.1:1","token":"old"})");
  auto app = std::make_shared<app::AppState>(torv::testing::api_test_client());
  std::vector<RouteEntry> routes = registered_routes();
  ApiState state{app, data, std::make_shared<const std::string>("tok"), nullptr};
  auto server = LocalApiServer::start(state, ServerOptions{.routes = &routes});
  ASSERT_TRUE(server);
  EXPECT_NE(logs.text().find("error Failed to write api.json: path contains invalid UTF-8 characters"),
            std::string::npos)
      << logs.text();
  EXPECT_FALSE(fs::exists(data / "api.json"));
  auto r = torv::testing::api_test_client().get((*server)->base_url() + "/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(ApiServer, HostHeaderMustNameThisLoopbackServer) {
  ApiFixture api;
  std::string port = std::to_string(api.server->port());
  struct Case {
    std::string host;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1:" + port, 200},
                                         {"localhost:" + port, 200},
                                         {"LocalHost:" + port, 200},
                                         {"evil.example:" + port, 403},
                                         {"evil.example", 403},
                                         {"127.0.0.1:" + std::to_string(api.server->port() + 1), 403},
                                         {"127.0.0.1", 403},
                                         {"localhost.evil.example:" + port, 403}}) {
    auto r = api.get("/v1/info", {{"Host", c.host}, {"Authorization", "Bearer " + api.token}});
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(r.body, fmt::format("Forbidden: the Host header must be 127.0.0.1:{0} or localhost:{0}", port));
      // Also refused before the guard and the 404 fallback.
      EXPECT_EQ(api.get("/healthz", {{"Host", c.host}}).status, 403);
      EXPECT_EQ(api.get("/nowhere", {{"Host", c.host}}).status, 403);
    }
  }
}

TEST(ApiServer, TwoHostHeadersAreRefusedWhicheverComesFirst) {
  ApiFixture api;
  std::string port = std::to_string(api.server->port());
  std::string ours = "127.0.0.1:" + port;
  struct Case {
    std::string first, second;
  };
  // The old check read only the first Host, so an acceptable one in front let any second through.
  for (const auto& c :
       std::vector<Case>{{ours, ours}, {ours, "evil.example"}, {"evil.example", ours}, {ours, "localhost:" + port}}) {
    for (const std::string target : {"/healthz", "/v1/info", "/nowhere"}) {
      std::string got = torv::testing::raw_exchange(
          api.server->port(), "GET " + target + " HTTP/1.1\r\nHost: " + c.first + "\r\nAuthorization: Bearer " +
                                  api.token + "\r\nhost: " + c.second + "\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(got.starts_with("HTTP/1.1 400 ")) << c.first << " / " << c.second << " " << target << "\n" << got;
      EXPECT_TRUE(got.ends_with("\r\n\r\nBad Request: more than one Host header")) << got;
    }
  }
  // One Host on the same raw path is still served.
  std::string got = torv::testing::raw_exchange(
      api.server->port(), "GET /healthz HTTP/1.1\r\nHost: " + ours + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
}

TEST(ApiServer, NotFoundMethodNotAllowedAndHealth) {
  ApiFixture api;
  struct Case {
    std::string method;
    std::string path;
    bool token;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/healthz", false, 200},
      {"POST", "/healthz", false, 405},
      {"GET", "/v1/nowhere", false, 404},
      {"GET", "/v1/info/", false, 404},
      {"GET", "/v1/info/", true, 404},
      {"GET", "/V1/INFO", true, 404},
      {"GET", "/", false, 404},
      {"DELETE", "/v1/info", false, 401},
      {"DELETE", "/v1/info", true, 405},
      {"POST", "/v1/info", true, 405},
      {"OPTIONS", "/v1/info", false, 401},  // a cross-origin preflight gets no way
                                            // in
      {"GET", "/v1/info?x=1", true, 200},
  };
  for (const auto& c : cases) {
    auto r = c.token ? api.authed(c.method, c.path) : api.send(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(r.body, "") << c.method << " " << c.path;
    }
    EXPECT_FALSE(r.header("access-control-allow-origin")) << c.method << " " << c.path;
  }
  auto h = api.get("/healthz");
  EXPECT_EQ(h.body, R"({"ok":true})");
  EXPECT_EQ(h.header("content-type").value_or(""), "application/json");
  EXPECT_EQ(api.authed("DELETE", "/v1/info").header("allow").value_or(""), "GET");
}

TEST(ApiServer, InfoAnswersFourMembersInOrder) {
  ApiFixture api;
  auto r = api.authed("GET", "/v1/info");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type").value_or(""), "application/json");
  EXPECT_EQ(r.body, fmt::format(R"({{"version":")" TORV_PROGRAM_VERSION
                                R"(","dev_mode":false,"buildloft_url":"https://platform.example","data_dir":"{}"}})",
                                api.app->data_dir.string()));

  // Developer mode, a backslash and invalid UTF-8 in the data directory.
  api.app->dev_mode = true;
  api.app->data_dir = "/tmp/a\\b\xff";
  r = api.authed("GET", "/v1/info");
  EXPECT_EQ(r.body, R"({"version":")" TORV_PROGRAM_VERSION
                    R"(","dev_mode":true,"buildloft_url":"https://platform.example","data_dir":"/tmp/a\\b)"
                    "\xEF\xBF\xBD\"}");
}

namespace {

// Starts the real binary under Xvfb with `env` (shell assignments), waits until the shell test
// `ready` holds, runs `then`, and stops the program with SIGTERM. Files land in `dir`; the
// program's exit status is written to dir/rc.txt. False when Xvfb is not installed. As in the
// window tests, GTK does not start its accessibility bridge (no assistive technology listens, and
// the bridge keeps what it allocates at start until the process ends).
bool run_headless(const fs::path& dir, const std::string& env, const std::string& ready, const std::string& then) {
  if (!fs::exists("/usr/bin/xvfb-run")) return false;
  write_file(
      dir / "inner.sh",
      env + " NO_COLOR=1 NO_AT_BRIDGE=1 \"$1\" > out.txt 2>&1 &\necho $! > pid.txt\nwait $!\necho $? > rc.txt\n");
  write_file(dir / "outer.sh", R"(cd "$1"
rm -f pid.txt out.txt rc.txt health.txt
xvfb-run -a sh inner.sh "$2" &
wrapper=$!
for i in $(seq 1 600); do
  if [ -s pid.txt ] && { )" + ready +
                                   R"(; }; then break; fi
  sleep 0.05
done
)" + then + R"(
kill -TERM $(cat pid.txt)
wait $wrapper
)");
  torv::testing::run_program(
      "/bin/sh", {(dir / "outer.sh").string(), dir.string(), torv::testing::built_binary("torv").string()}, {}, 120);
  return true;
}

}  // namespace

TEST(ApiServer, StartupServesAndPrintsTheAddress) {
  TempDir tmp;
  fs::path data = tmp / "d";
  bool ran = run_headless(
      tmp.path(), "TORV_DATA_DIR='" + data.string() + "'", "[ -s d/api.json ] && grep -q 'Local API address' out.txt",
      R"sh(url=$(sed -n 's/.*"base_url": "\(.*\)",/\1/p' d/api.json); curl -s "$url/healthz" > health.txt)sh");
  if (!ran) GTEST_SKIP() << "Xvfb is not installed";
  std::string out = read_file(tmp / "out.txt");
  EXPECT_EQ(read_file(tmp / "health.txt"), R"({"ok":true})") << out;
  EXPECT_EQ(read_file(tmp / "rc.txt"), "0\n") << out;
  auto j = nlohmann::json::parse(read_file(data / "api.json"));
  EXPECT_NE(out.find("Torv local API listening on " + j["base_url"].get<std::string>()), std::string::npos) << out;
  EXPECT_NE(
      out.find("Local API address from " + (data / "api.json").string() + ": " + j["base_url"].get<std::string>()),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find(j["token"].get<std::string>()), std::string::npos) << "the token is never logged";
}

TEST(ApiServer, DisabledApiLeavesAnEarlierDiscoveryFileAlone) {
  TempDir tmp;
  fs::path data = tmp / "d";
  fs::create_directories(data);
  write_file(data / "api.json", "earlier");
  for (const char* value : {"1", "true"}) {
    bool ran = run_headless(tmp.path(), "TORV_DATA_DIR='" + data.string() + "' TORV_API_DISABLED=" + value,
                            "grep -q 'Torv local API disabled via TORV_API_DISABLED' out.txt", "true");
    if (!ran) GTEST_SKIP() << "Xvfb is not installed";
    std::string out = read_file(tmp / "out.txt");
    EXPECT_NE(out.find("Torv local API disabled via TORV_API_DISABLED"), std::string::npos) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    EXPECT_EQ(read_file(data / "api.json"), "earlier");
  }
}

TEST(ApiServer, PipelinedRequestsOnOneConnectionAreAllAnswered) {
  ApiFixture api;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(api.server->port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", api.server->port());
  std::string auth = "Authorization: Bearer " + api.token + "\r\n";
  // Three requests in one write: a refused POST with a body, the info, and a closing health check.
  std::string wire = "POST /v1/info HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc" +
                     "GET /v1/info HTTP/1.1\r\n" + host + auth + "\r\n" + "GET /healthz HTTP/1.1\r\n" + host +
                     "Connection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The refused request's unread body ends the connection after its answer.
  EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;
  EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;

  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  wire = "GET /v1/info HTTP/1.1\r\n" + host + auth + "\r\n" + "GET /v1/nowhere HTTP/1.1\r\n" + host + "\r\n" +
         "GET /healthz HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
  got.clear();
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto first = got.find("HTTP/1.1 200");
  auto second = got.find("HTTP/1.1 404", first);
  auto third = got.find("HTTP/1.1 200", second);
  EXPECT_NE(first, std::string::npos) << got;
  EXPECT_NE(second, std::string::npos) << got;
  EXPECT_NE(third, std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(R"({"ok":true})")) << got;
}

// A request with neither a length nor a Transfer-Encoding has no body: a route that reads it
// gets an empty one at once, and the connection carries the next request.
TEST(ApiServer, ARequestWithoutALengthHasAnEmptyBody) {
  std::vector<RouteEntry> echo;
  echo.push_back(make_route(Method::Post, "/v1/t/echo", [](Request& q) -> Reply {
    auto body = q.read_body();
    if (!body) return Response::text(400, body.error().message);
    return Response::text(200, "got [" + *body + "]");
  }));
  ApiFixture api(std::move(echo));
  const std::string head = fmt::format("POST /v1/t/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n",
                                       api.server->port(), api.token);
  const std::string health =
      fmt::format("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", api.server->port());
  struct Case {
    std::string name;
    std::string headers_and_body;
    std::string answer;
  } cases[] = {
      {"no length, with a content type", "Content-Type: application/json\r\n\r\n", "got []"},
      {"no length, no content type", "\r\n", "got []"},
      {"length 0", "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n", "got []"},
      {"length 2", "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", "got [{}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = exchange(api.server->port(), head + c.headers_and_body + health);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
    const auto answer = got.find("\r\n\r\n" + c.answer + "HTTP/1.1 200 ");
    EXPECT_NE(answer, std::string::npos) << got;
    EXPECT_TRUE(got.ends_with(R"({"ok":true})")) << got;
  }
}
