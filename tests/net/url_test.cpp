// One reading of a URL, libcurl's: every rule that allows or refuses a URL decides on what the
// transport will do with it, and the request goes to the URL as that reading writes it back.
#include "core/net/url.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "core/analytics/crash_reporting.hpp"
#include "core/experiences/web.hpp"
#include "core/loader/maven.hpp"

using namespace torv;

namespace {

// What an easy handle makes of CURLOPT_URL, asked of libcurl directly.
struct TransportReading {
  std::string scheme;
  std::string host;
};
std::optional<TransportReading> transport_reading(const std::string& text) {
  CURLU* h = curl_url();
  std::optional<TransportReading> out;
  if (curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(h, CURLUPART_HOST, &host, 0);
    out = TransportReading{scheme ? scheme : "", host ? host : ""};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return out;
}

bool clear_text_is_local(const TransportReading& r) {
  std::string host = r.host;
  for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return r.scheme == "https" || (r.scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]"));
}

const std::string kKey = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(UrlReading, ReadsAsTheTransportDoesAndNeverGuessesAScheme) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
    std::string scheme, host;
    std::optional<std::uint16_t> port;
    std::string target, written;
  } cases[] = {
      {"HTTPS://Host.Example:8443/a/../b?q=1#f", "", "https", "host.example", 8443, "/b?q=1",
       "https://Host.Example:8443/b?q=1#f"},
      // The transport takes "127.0.0.1\" for a user name: the host is the one after "@".
      {"http://127.0.0.1\\@host.example/", "", "http", "host.example", std::nullopt, "/",
       "http://127.0.0.1\\@host.example/"},
      {"http://[::1]:80/x", "", "http", "[::1]", 80, "/x", "http://[::1]:80/x"},
      {"wss://h/p?q", "", "wss", "h", std::nullopt, "/p?q", "wss://h/p?q"},
      {"file:///x", "", "file", "", std::nullopt, "/x", "file:///x"},
      // A decoded host is written back undecorated and read again as another form: the form that
      // reads back as itself is the one a request goes to.
      {"http://127%2e1/", "", "http", "127.0.0.1", std::nullopt, "/", "http://127.0.0.1/"},
      // libcurl would read these as a user name "https" and plain http to the host.
      {"https:@host.example/x", "Unsupported number of slashes following scheme"},
      {"https:@127.0.0.2:18084/upload", "Unsupported number of slashes following scheme"},
      {"", "relative URL without a base"},
      {"host.example/x", "relative URL without a base"},
      {"https://:443", "empty host"},
      {"https://127.0.0.1:99999", "invalid port number"},
      {"http://" + kKey + "@[::1]@evil.example/1", "invalid port number"},
      {std::string("https://host.example\0.evil/", 26), "Malformed input to a URL function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = net::read_url(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(url) << url.error().display();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target(), c.target);
    EXPECT_EQ(url->text, c.written);
    // What is written back reads back the same.
    auto again = net::read_url(url->text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, url->text);
  }

  // A redirect is resolved against the URL it came from and read the same way.
  auto base = net::read_url("https://host.example/dir/m.json");
  ASSERT_TRUE(base);
  EXPECT_EQ(net::resolve_url(*base, "../n.json")->text, "https://host.example/n.json");
  EXPECT_EQ(net::resolve_url(*base, "http://other.example/x")->host, "other.example");
  EXPECT_FALSE(net::resolve_url(*base, "https:@evil.example/x"));
}

// Each rule that lets data travel only encrypted or to this machine, on the inputs that passed the
// hand-written readers while libcurl sent them elsewhere or in the clear.
TEST(UrlRules, EachRuleAllowsOnlyWhatTheTransportSendsEncryptedOrToThisMachine) {
  using Rule = std::function<bool(const std::string&)>;
  const Rule https_or_loopback = [](const std::string& u) { return net::https_or_loopback_url(u).has_value(); };
  const Rule unverified_download = [](const std::string& u) {
    return loader::unverified_download_allowed(u).has_value();
  };
  const Rule crash_key = [](const std::string& u) { return analytics::parse_dsn(u).has_value(); };
  struct Case {
    const char* rule_name;
    const Rule* rule;
    std::string url;
    bool allowed;
  } cases[] = {
      {"https or loopback", &https_or_loopback, "https:@host.example/x", false},
      {"https or loopback", &https_or_loopback, "https:@127.0.0.2:18084/upload", false},
      {"https or loopback", &https_or_loopback, "http://127.0.0.1\\@host.example/", false},
      {"https or loopback", &https_or_loopback, "http://localhost\\@host.example/", false},
      {"https or loopback", &https_or_loopback, "https://host.example/x", true},
      {"https or loopback", &https_or_loopback, "HTTPS://Host.Example/x", true},
      {"https or loopback", &https_or_loopback, "http://127.0.0.1:8080/x", true},
      {"https or loopback", &https_or_loopback, "http://[::1]:80/x", true},
      {"https or loopback", &https_or_loopback, "http://LocalHost/x", true},
      {"https or loopback", &https_or_loopback, "http://127.0.0.2/x", false},
      {"https or loopback", &https_or_loopback, "ftp://127.0.0.1/x", false},
      {"download without checksum", &unverified_download, "https:@maven.example/x.jar", false},
      {"download without checksum", &unverified_download, "http://127.0.0.1\\@maven.example/x.jar", false},
      {"download without checksum", &unverified_download, "HTTPS://maven.example/x.jar", true},
      {"download without checksum", &unverified_download, "http://localhost:8080/x.jar", true},
      {"crash key", &crash_key, "http://" + kKey + "@[::1]@evil.example/1", false},
      {"crash key", &crash_key, "http://" + kKey + "@[::1]:80@evil.example/1", false},
      {"crash key", &crash_key, "http://" + kKey + "@127.0.0.1\\@evil.example/1", false},
      {"crash key", &crash_key, "http://" + kKey + "@[::1]:80/1", true},
      {"crash key", &crash_key, "https://" + kKey + "@ingest.example/77", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule_name) + ": " + c.url);
    const bool allowed = (*c.rule)(c.url);
    EXPECT_EQ(allowed, c.allowed);
    if (!allowed) continue;
    auto reading = transport_reading(c.url);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(clear_text_is_local(*reading)) << reading->scheme << "://" << reading->host;
  }

  // The crash reports go to the host the key was checked on.
  auto dsn = analytics::parse_dsn("http://" + kKey + "@[::1]:8080/5");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(transport_reading(analytics::report_url(*dsn))->host, "[::1]");

  // The hosts the trust rules and the party connection decide on are the transport's.
  EXPECT_EQ(net::url_host("http://127.0.0.1\\@host.example/"), "host.example");
  EXPECT_EQ(net::url_host("https:@host.example/x"), "");
  EXPECT_EQ(experiences::manifest_url_host("https://127.0.0.1\\@Host.Example/m.json").value(), "host.example");
  EXPECT_FALSE(experiences::manifest_url_host("https:@host.example/m.json"));
}
