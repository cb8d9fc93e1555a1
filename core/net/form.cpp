/*
 * Encodes text and name-value pairs for a URL's query, and reports why a URL cannot be read.
 */
#include "core/net/form.hpp"

#include <fmt/format.h>

#include "core/net/url.hpp"

namespace torv::net {

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes above 0x7F format as two digits: "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_';
    if (plain)
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair adds "=", so `out` is empty only before the first pair.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::optional<std::string> url_parse_error(const std::string& url) {
  auto read = read_url(url);
  if (read) return std::nullopt;
  return read.error().message();
}

}  // namespace torv::net
