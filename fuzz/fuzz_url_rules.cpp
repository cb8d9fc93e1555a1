// Every rule that allows a URL, held against libcurl's own reading of it: the URL the request is
// made with (the reader's written-back form) reads, for the transport, as the scheme, host and port
// the rule decided on, and reads back as itself.
#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/analytics/crash_reporting.hpp"
#include "core/experiences/web.hpp"
#include "core/loader/maven.hpp"
#include "core/net/url.hpp"
#include "core/parties/realtime/endpoint.hpp"
#include "core/util/utf8.hpp"
#include "fuzz/check.hpp"

using namespace torv;

namespace {

// An easy handle's reading of CURLOPT_URL, asked of libcurl directly.
struct Reading {
  std::string scheme;
  std::string host;  // lower-cased, ASCII form
  std::string port;  // as named, or empty
};

std::optional<Reading> transport_reading(const std::string& text) {
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<Reading> out;
  if (curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    Reading r;
    auto take = [&](CURLUPart part, unsigned flags, std::string& into) {
      char* v = nullptr;
      if (curl_url_get(h, part, &v, flags) == CURLUE_OK && v) into = v;
      curl_free(v);
    };
    take(CURLUPART_SCHEME, 0, r.scheme);
    take(CURLUPART_HOST, CURLU_PUNYCODE, r.host);
    take(CURLUPART_PORT, 0, r.port);
    for (char& c : r.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out = std::move(r);
  }
  curl_url_cleanup(h);
  return out;
}

bool encrypted_or_here(const Reading& r) {
  return r.scheme == "https" ||
         (r.scheme == "http" && (r.host == "127.0.0.1" || r.host == "localhost" || r.host == "[::1]"));
}

// The URL a rule allows is sent as the reader writes it back: libcurl's reading of that form is
// exactly what the rule decided on. The input itself may differ from it only by what libcurl
// normalises in a host it decoded ("127%2e1" is read as "127.1" first), never in its scheme or port.
std::optional<Reading> sent_reading(const std::string& text) {
  auto url = net::read_url(text);
  if (!url) return std::nullopt;
  return transport_reading(url->text);
}

void check_reading(const std::string& text) {
  auto url = net::read_url(text);
  if (!url) return;
  auto given = transport_reading(text);
  auto sent = transport_reading(url->text);
  FUZZ_CHECK(given && sent);
  FUZZ_CHECK(given->scheme == url->scheme && sent->scheme == url->scheme);
  FUZZ_CHECK(sent->host == url->host);
  FUZZ_CHECK(given->port == sent->port);
  FUZZ_CHECK(sent->port == (url->port ? std::to_string(*url->port) : std::string()));
  // What is sent reads back as itself.
  auto again = net::read_url(url->text);
  FUZZ_CHECK(again && again->text == url->text);
  if (net::is_https_or_loopback(*url)) FUZZ_CHECK(encrypted_or_here(*sent));
}

void check_download(const std::string& text) {
  auto from = loader::unverified_download_allowed(text);
  if (!from) return;
  auto sent = transport_reading(*from);
  FUZZ_CHECK(sent && encrypted_or_here(*sent));
  FUZZ_CHECK(transport_reading(text)->scheme == sent->scheme);
}

void check_crash_key(const std::string& text) {
  auto dsn = analytics::parse_dsn(text);
  if (!dsn) return;
  auto checked = sent_reading(text);
  auto sent = transport_reading(analytics::report_url(*dsn));
  FUZZ_CHECK(checked && sent && encrypted_or_here(*sent));
  FUZZ_CHECK(checked->host == sent->host && checked->port == sent->port && checked->scheme == sent->scheme);
}

void check_party(const std::string& text) {
  auto endpoint = parties::realtime::party_ws_endpoint(text);
  if (!endpoint) return;
  auto read = sent_reading(text);
  FUZZ_CHECK(read && (read->scheme == "ws" || read->scheme == "wss"));
  FUZZ_CHECK(endpoint->tls == (read->scheme == "wss"));
  std::string host = read->host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  FUZZ_CHECK(endpoint->host == host);
  FUZZ_CHECK(endpoint->port == (read->port.empty() ? (endpoint->tls ? "443" : "80") : read->port));
}

void check_manifest_host(const std::string& text) {
  auto host = experiences::manifest_url_host(text);
  if (!host) return;
  // The manifest address is read trimmed.
  auto read = sent_reading(std::string(util::trim_unicode(text)));
  FUZZ_CHECK(read && read->host == *host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // libcurl reads a C string; the rules refuse a NUL inside, which the checks below rely on.
  if (text.find('\0') != std::string::npos) {
    FUZZ_CHECK(!net::read_url(text));
    return 0;
  }
  check_reading(text);
  check_download(text);
  check_crash_key(text);
  check_party(text);
  check_manifest_host(text);
  return 0;
}
