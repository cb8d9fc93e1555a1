#pragma once
// The one HTTP client of the process (libcurl underneath). Clones share one connection pool,
// DNS cache and TLS sessions. Only http and https are spoken, on requests and on redirects, and a
// request made over https is redirected over https only. Redirects are followed here, hop by hop,
// so that each hop is held to the rules of the request (net::redirect_hop).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/net/url.hpp"
#include "core/runtime/cancel.hpp"

namespace torv::net {

// "Not Found" for 404; empty for a code without a standard reason phrase.
std::string_view reason_phrase(long status);
// "404 Not Found", or "599 <unknown status code>" for a code without one.
std::string status_text(long status);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // When set, the body is read from this file while it is sent (with its length) instead of from
  // `body`, so a large upload never sits in memory whole.
  std::filesystem::path body_file;
  // Whole-request limit; none by default (downloads can take long).
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds connect_timeout{30'000};
  // Ends the request when no byte has moved either way for low_speed_window (a Timeout whose text
  // says "stalled (no data for Ns)"), and when fewer than low_speed_bytes arrive per window on
  // average (libcurl's own check). 0 disables both.
  std::chrono::seconds low_speed_window{0};
  long low_speed_bytes = 1;
  // At most kMaxRedirects hops. POST becomes a GET without its body after a 301, 302 or 303, any
  // other method (HEAD aside) after a 303; a 307 or 308 keeps the method and sends the body again.
  // The Authorization and Cookie headers go only to the first URL's scheme, host and port.
  bool follow_redirects = true;
  // Set when the URL was allowed for being https or http to this machine (what must not cross a
  // network in the clear): every redirect hop is held to that rule too, and a hop it refuses ends
  // the request with this failure for the hop (TransportError::refusal), the caller's own text
  // for that address named directly.
  ClearTextRefusal https_or_loopback;
  const runtime::CancellationToken* cancel = nullptr;
  // When set, body bytes are handed here instead of collected; returning false aborts.
  std::function<bool(std::string_view chunk)> on_data;
  // Called once with the final response's status and headers (body still empty) before its
  // first body byte is handed on; returning false aborts. Not called for an empty body.
  std::function<bool(const struct HttpResponse& head)> on_head;
  // Called with (received, announced total or 0).
  std::function<void(std::uint64_t, std::uint64_t)> on_progress;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // of the final response, names lowercase
  std::string body;
  std::string effective_url;

  bool ok() const { return status >= 200 && status < 300; }
  std::optional<std::string> header(std::string_view name) const;
  std::string status_text() const { return net::status_text(status); }
};

struct TransportError {
  // Refused: a redirect led where the request may not go, or to an address that cannot be read;
  // nothing was sent there.
  enum class Kind { Connect, Timeout, Cancelled, Aborted, Protocol, Refused, Other };
  Kind kind = Kind::Other;
  // Never carries the query string of the URL.
  std::string message;
  // The status of an answer whose head arrived but whose body was cut off; 0 when none came.
  long status = 0;
  // A refused hop of a request with HttpRequest::https_or_loopback: the caller's failure for it.
  std::optional<CoreError> refusal;
};

using HttpResult = std::expected<HttpResponse, TransportError>;

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 10;

// How long a request that holds something for its caller (a lock, a world, a profile) may move
// no byte before it is given up: an answer that stops after its headers would otherwise hold it
// for good.
inline constexpr std::chrono::seconds kLowSpeedWindow{60};

struct HttpClientOptions {
  std::string user_agent;
  std::string extra_ca_file;  // PEM CA added to the system store (loopback TLS fakes)
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  HttpClient(const HttpClient&) = default;
  HttpClient& operator=(const HttpClient&) = default;

  HttpResult send(const HttpRequest& request) const;
  // The helpers below build their request with this clone's low-speed window (0, waiting for
  // ever, unless with_low_speed_window set one); `send` goes by the request's own.
  HttpResult get(const std::string& url, Headers headers = {}) const;
  HttpResult post_json(const std::string& url, std::string json_body, Headers headers = {}) const;
  // Form body of name/value pairs in the given order.
  HttpResult post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                       Headers headers = {}) const;

  // A clone (same pool and caches) whose get, post_json and post_form end a request that moves
  // no byte for `window` (HttpRequest::low_speed_window).
  HttpClient with_low_speed_window(std::chrono::seconds window) const;

  const std::string& user_agent() const;
  const std::string& extra_ca_file() const;

  // Applies the client's common options (user agent, protocols, CA, shared caches) to an easy
  // handle that the caller drives itself (the download manager's multi handle). The handle does
  // not follow redirects: its driver follows them by hand, each hop decided by redirect_hop.
  // `attach_share` false leaves out the shared caches: a multi handle that keeps its own
  // connection pool must not also use the shared one (libcurl does not support a shared
  // connection cache used by several threads at once, and detaching it again leaks).
  void configure_easy(void* curl_easy, bool attach_share = true) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::chrono::seconds low_speed_window_{0};
};

// The redirect the finished transfer on `curl_easy` answered with: a 3xx whose Location libcurl
// resolved against the URL it asked, or the Location as it came where libcurl could not read it
// (redirect_hop resolves that one). None for any other answer.
std::optional<std::string> redirect_location(void* curl_easy);
// "redirect to <hop> refused", the hop as redirect_hop read it, without its query.
std::string refused_redirect_text(std::string_view hop);
// The failure of a chain that would take one redirect more than kMaxRedirects.
std::string too_many_redirects_text();

// The product user agent: "Torv/0.1.0 (<platform web host>)".
std::string product_user_agent(const std::string& platform_web_url);

std::string url_encode_component(std::string_view s);
// `text` percent-encoded as exactly one path segment: "." and ".." are encoded too, since URL
// normalisation would otherwise fold them into a step up or nothing.
std::string url_segment(std::string_view text);

}  // namespace torv::net
