/*
 * Turns a party URL into the values needed to reach the service and send the upgrade request. Both
 * public functions parse through the same helper and build the Host header with the same code, so
 * they agree on it for any URL both accept. Failures come back as http core errors.
 */
#include "core/parties/realtime/endpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "core/net/url.hpp"

namespace torv::parties::realtime {

namespace {

// Accepts bytes 0x21 to 0x7e: a space or line break would end the target early in the request
// line, and non-ASCII text must arrive percent-encoded.
bool valid_request_target(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

// The URL as the reader reads it, with a host.
Result<net::Url> read_ws_url(std::string_view url) {
  auto parsed = net::read_url(url);
  if (!parsed) return fail(CoreError::http("party ws url parse: " + parsed.error().display()));
  if (parsed->host.empty()) return fail(CoreError::http("party ws url missing host"));
  return parsed;
}

std::string host_header_of(const net::Url& url) {
  const bool secure = url.scheme == "wss" || url.scheme == "https";
  const std::uint16_t default_port = secure ? 443 : 80;
  if (url.port && *url.port != default_port) return fmt::format("{}:{}", url.host, *url.port);
  return url.host;
}

}  // namespace

Result<std::string> party_ws_host_header(std::string_view url) {
  TORV_TRY(net::Url parsed, read_ws_url(url));
  return host_header_of(parsed);
}

Result<WsEndpoint> party_ws_endpoint(std::string_view url) {
  // One reading decides everything: the Host header, the name looked up, the port and TLS.
  TORV_TRY(net::Url parsed, read_ws_url(url));
  WsEndpoint e;
  e.host_header = host_header_of(parsed);
  e.tls = parsed.scheme == "wss";
  e.target = parsed.target();
  if (!valid_request_target(e.target)) return fail(CoreError::http("party ws req build: invalid request target"));
  e.host = parsed.host;
  // The lookup gets "::1" for "[::1]"; `host_header`, taken above, is not changed by this.
  if (e.host.starts_with('[') && e.host.ends_with(']')) e.host = e.host.substr(1, e.host.size() - 2);
  e.port = std::to_string(parsed.port_or_default());
  // Checked last, so a bad target is reported before an unsupported scheme.
  if (parsed.scheme != "ws" && parsed.scheme != "wss")
    return fail(CoreError::http(fmt::format("party ws connect: URL scheme {} is not supported", parsed.scheme)));
  return e;
}

}  // namespace torv::parties::realtime
