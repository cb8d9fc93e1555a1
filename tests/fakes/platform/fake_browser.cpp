#include "tests/fakes/platform/fake_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "core/net/http_client.hpp"

namespace torv::fakes {

namespace {

// A plain TCP connection to 127.0.0.1:port that sends `bytes` (nothing: stays idle).
int connect_and_send(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

}  // namespace

FakeBrowserVisit visit_login_page(const std::string& url, const FakeBrowserOptions& options) {
  FakeBrowserVisit visit;
  net::HttpClient http({"torv-fake-browser", options.extra_ca_file});
  net::HttpRequest authorize;
  authorize.url = url;
  // The redirect has to be seen here, because its target is checked and gives the port for the
  // strays.
  authorize.follow_redirects = false;
  auto page = http.send(authorize);
  if (!page) {
    visit.error = page.error().message;
    return visit;
  }
  visit.authorize_status = page->status;
  visit.callback_url = page->header("location").value_or("");
  std::smatch m;
  static const std::regex loopback(R"(http://127\.0\.0\.1:([0-9]+)(/.*))");
  // A page without a Location header, such as a 400 answer, left an empty string and fails here
  // too.
  if (!std::regex_match(visit.callback_url, m, loopback)) {
    visit.error = "the authorization page did not send the browser back to 127.0.0.1";
    return visit;
  }
  std::vector<int> strays;
  if (options.strays) {
    const int port = std::stoi(m[1]);
    strays.push_back(connect_and_send(port, ""));
    strays.push_back(connect_and_send(port, "hello\r\n\r\n"));
    strays.push_back(connect_and_send(port, "GET /callback?code=stolen&state=guessed HTTP/1.1\r\n\r\n"));
  }
  auto callback = http.get(visit.callback_url);
  // Closed only after the callback returns, so the listener must answer it with the strays still
  // open; -1 marks one that did not connect.
  for (int fd : strays)
    if (fd >= 0) ::close(fd);
  if (!callback) {
    visit.error = callback.error().message;
    return visit;
  }
  visit.callback_status = callback->status;
  visit.page = callback->body;
  return visit;
}

}  // namespace torv::fakes
