#pragma once
// Reading an absolute URL into its parts, with the parser's texts for the faults callers report
// ("relative URL without a base", "empty host", "invalid port number").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::net {

struct ParsedUrl {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased for http(s) and ws(s); an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
  std::string rest;  // path, query and fragment as given
};

Result<ParsedUrl> parse_absolute_url(std::string_view text);

// An https URL, or an http URL of this machine (127.0.0.1, localhost, [::1]): what may carry data
// that must not cross a network in the clear.
bool is_https_or_loopback(std::string_view url);

}  // namespace torv::net
