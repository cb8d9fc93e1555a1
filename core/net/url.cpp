#include "core/net/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <memory>

#include "core/util/text.hpp"

namespace torv::net {

namespace {

// How an easy handle reads the URL it is given (CURLOPT_URL): a scheme it does not know is still
// read, and a text without "scheme:/" is taken for a host name with the scheme guessed.
constexpr unsigned kTransportReading = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
// The same reading without the guess: it fails where the transport would have guessed.
constexpr unsigned kNamedScheme = CURLU_NON_SUPPORT_SCHEME;
// How libcurl reads a Location when it follows one itself: servers send file names with a raw
// space or a byte above 0x7f in it, which go on percent-encoded (a space in the query as "+"); a
// "%" is never encoded again.
constexpr unsigned kLocationReading = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

struct HandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Handle = std::unique_ptr<CURLU, HandleFree>;

CoreError url_error(CURLUcode rc) {
  switch (rc) {
    case CURLUE_BAD_SCHEME:
      return CoreError::input("relative URL without a base");
    case CURLUE_NO_HOST:
      return CoreError::input("empty host");
    case CURLUE_BAD_PORT_NUMBER:
      return CoreError::input("invalid port number");
    default:
      return CoreError::input(curl_url_strerror(rc));
  }
}

std::optional<std::string> part(CURLU* h, CURLUPart what, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, what, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

Result<Handle> parse(std::string_view text, unsigned flags) {
  Handle h(curl_url());
  if (!h) return fail(CoreError::input(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // The parser reads a C string: a NUL inside would end the URL early.
  if (text.find('\0') != std::string_view::npos) return fail(url_error(CURLUE_MALFORMED_INPUT));
  const std::string copy(text);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), flags); rc != CURLUE_OK)
    return fail(url_error(rc));
  return h;
}

Result<Url> parts_of(CURLU* h) {
  Url url;
  url.scheme = util::ascii_lower(part(h, CURLUPART_SCHEME).value_or(""));
  char* host = nullptr;
  CURLUcode rc = curl_url_get(h, CURLUPART_HOST, &host, CURLU_PUNYCODE);
  if (rc == CURLUE_OK) {
    url.host = util::ascii_lower(host);
    curl_free(host);
  } else if (rc != CURLUE_NO_HOST) {
    return fail(url_error(rc));
  }
  if (auto port = part(h, CURLUPART_PORT)) {
    std::uint16_t n = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), n);
    if (ec != std::errc() || end != port->data() + port->size()) return fail(url_error(CURLUE_BAD_PORT_NUMBER));
    url.port = n;
  }
  url.user = part(h, CURLUPART_USER);
  url.password = part(h, CURLUPART_PASSWORD);
  url.path = part(h, CURLUPART_PATH).value_or("/");
  url.query = part(h, CURLUPART_QUERY);
  url.fragment = part(h, CURLUPART_FRAGMENT);
  auto text = part(h, CURLUPART_URL);
  if (!text) return fail(url_error(CURLUE_MALFORMED_INPUT));
  url.text = std::move(*text);
  return url;
}

}  // namespace

std::uint16_t Url::port_or_default() const {
  if (port) return *port;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

std::string Url::target() const { return query ? path + "?" + *query : path; }

Result<Url> read_url(std::string_view text) {
  // First without the guess, so that a text that does not name its scheme is refused with the
  // reason; then the transport's own reading, which for such a text is the same.
  TORV_TRY_VOID(parse(text, kNamedScheme));
  TORV_TRY(Handle h, parse(text, kTransportReading));
  TORV_TRY(Url url, parts_of(h.get()));
  // The request goes to the written-back form, so that form's reading is the one that counts. It
  // is not always the first one: the host "0%2e1" is read as "0.1", written back so, and read
  // again as "0.0.0.1". A form that reads back as itself comes after a step or two.
  for (int step = 0; step < 3; ++step) {
    TORV_TRY(Handle again, parse(url.text, kTransportReading));
    TORV_TRY(Url next, parts_of(again.get()));
    if (next.text == url.text) return next;
    url = std::move(next);
  }
  return fail(CoreError::input("URL does not read back as itself"));
}

Result<Url> resolve_url(const Url& base, std::string_view reference) {
  TORV_TRY(Handle h, parse(base.text, kTransportReading));
  if (reference.find('\0') != std::string_view::npos) return fail(url_error(CURLUE_MALFORMED_INPUT));
  const std::string copy(reference);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), kLocationReading); rc != CURLUE_OK)
    return fail(url_error(rc));
  auto joined = part(h.get(), CURLUPART_URL);
  if (!joined) return fail(url_error(CURLUE_MALFORMED_INPUT));
  return read_url(*joined);
}

std::string url_host(const std::string& url) {
  auto read = read_url(url);
  return read ? read->host : std::string();
}

std::string strip_query(const std::string& url) {
  auto cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

bool is_https_or_loopback(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

std::optional<Url> https_or_loopback_url(std::string_view text) {
  auto url = read_url(text);
  if (!url || !is_https_or_loopback(*url)) return std::nullopt;
  return std::move(*url);
}

Result<RedirectHop> redirect_hop(const Url& first, const Url& answered, std::string_view location,
                                 bool https_or_loopback) {
  auto hop = resolve_url(answered, location);
  if (!hop)
    return fail(CoreError::input(
        fmt::format("redirect to an address that cannot be read: {}", strip_query(std::string(location)))));
  const bool web = hop->scheme == "https" || hop->scheme == "http";
  const bool stays_https = first.scheme != "https" || hop->scheme == "https";
  const bool allowed = web && stays_https && (!https_or_loopback || is_https_or_loopback(*hop));
  return RedirectHop{std::move(*hop), allowed};
}

}  // namespace torv::net
