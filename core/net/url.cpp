#include "core/net/url.hpp"

#include <charconv>

#include "core/util/text.hpp"

namespace torv::net {

namespace {

bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  text = util::trim_ascii(text);
  std::size_t colon = 0;
  while (colon < text.size() && scheme_char(text[colon], colon == 0)) ++colon;
  if (colon == 0 || colon >= text.size() || text[colon] != ':')
    return fail(CoreError::input("relative URL without a base"));
  ParsedUrl url;
  url.scheme = util::ascii_lower(text.substr(0, colon));
  std::string_view after = text.substr(colon + 1);
  const bool web = url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss";
  if (!web) {
    url.rest = std::string(after);
    return url;
  }
  // Web schemes always carry an authority, however many slashes precede it.
  while (!after.empty() && (after.front() == '/' || after.front() == '\\')) after.remove_prefix(1);
  const std::size_t end = after.find_first_of("/\\?#");
  std::string_view authority = after.substr(0, end);
  url.rest = end == std::string_view::npos ? "/" : std::string(after.substr(end));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  const std::size_t port_colon = authority.starts_with('[') ? authority.find("]:") : authority.rfind(':');
  if (port_colon != std::string_view::npos) {
    const std::size_t digits_at = authority.starts_with('[') ? port_colon + 2 : port_colon + 1;
    host = authority.substr(0, authority.starts_with('[') ? port_colon + 1 : port_colon);
    std::string_view digits = authority.substr(digits_at);
    if (!digits.empty()) {
      std::uint32_t port = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (ec != std::errc() || p != digits.data() + digits.size() || port > 65535)
        return fail(CoreError::input("invalid port number"));
      url.port = static_cast<std::uint16_t>(port);
    }
  }
  if (host.empty()) return fail(CoreError::input("empty host"));
  url.host = util::ascii_lower(host);
  return url;
}

bool is_https_or_loopback(std::string_view text) {
  auto url = parse_absolute_url(text);
  if (!url) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" &&
         (url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]" || url->host == "::1");
}

}  // namespace torv::net
