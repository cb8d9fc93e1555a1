#pragma once
// Where a party connection goes: the Host header, the name looked up, the port, TLS and the
// request target of the upgrade, all from one reading of its ws or wss URL by the URL reader the
// HTTP requests use, so that the WebSocket client (which is not libcurl) connects where that
// reading says.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::parties::realtime {

// The `Host` of the upgrade request for `url`: the host, and ":port" when the URL names a port
// other than its scheme's default (80 for ws, 443 for wss).
Result<std::string> party_ws_host_header(std::string_view url);

struct WsEndpoint {
  bool tls = false;
  std::string host;  // for the name lookup: an IPv6 address without brackets
  std::string port;
  std::string host_header;
  std::string target;  // path and query
};
// Where the upgrade request for a ws or wss `url` goes.
Result<WsEndpoint> party_ws_endpoint(std::string_view url);

}  // namespace torv::parties::realtime
