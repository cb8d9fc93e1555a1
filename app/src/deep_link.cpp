#include "app/src/deep_link.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/json/write.hpp"
#include "core/util/percent.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::app {

namespace {

constexpr std::string_view kPrefix = "torv://";
constexpr std::string_view kHttps = "https://";
constexpr const char* kLogLine = "deep link: experience={} invite={} manifest={}";

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes read as U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  // Leading.
  size_t start = 0;
  while (start < s.size()) {
    size_t j = start;
    if (!is_unicode_white_space(next_code_point(s, j))) break;
    start = j;
  }
  s.remove_prefix(start);
  // Trailing: walk code points from the front, remembering the end of the last non-space one.
  size_t end = 0, i = 0;
  while (i < s.size()) {
    char32_t c = next_code_point(s, i);
    if (!is_unicode_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

// Text from outside that reaches the page and the log: valid UTF-8 without control characters
// (C0, DEL and C1).
bool printable_utf8(std::string_view s) {
  if (!util::is_valid_utf8(s)) return false;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = next_code_point(s, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// "%XY" becomes its byte; any other "%" and "+" stay as they are; the bytes are read lossily.
std::string percent_decode(std::string_view s) { return util::utf8_lossy(util::percent_decode(s)); }

// The first non-empty value named `name` (the name as written), percent-decoded.
std::optional<std::string> first_query_value(std::string_view query, std::string_view name) {
  for (const auto& [key, value] : util::split_query(query))
    if (key == name && !value.empty()) return percent_decode(value);
  return std::nullopt;
}

std::string debug_form(const std::optional<std::string>& v) {
  if (!v) return "None";
  return "Some(" + util::debug_quote(*v) + ")";
}

}  // namespace

std::optional<PendingDeepLink> parse_deep_link(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  std::optional<std::string_view> query;
  std::string_view path = rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  while (path.ends_with('/')) path.remove_suffix(1);

  std::vector<std::string_view> segments;
  size_t pos = 0;
  while (true) {
    size_t slash = path.find('/', pos);
    segments.push_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (segments[0] != "experience") return std::nullopt;

  if (segments.size() == 1) {
    if (!query) return std::nullopt;
    auto manifest = first_query_value(*query, "manifest");
    if (!manifest || !manifest->starts_with(kHttps)) return std::nullopt;
    return PendingDeepLink{std::nullopt, std::nullopt, std::move(*manifest)};
  }
  if (segments.size() == 2) {
    std::string_view id = trim_unicode(segments[1]);
    if (id.empty() || !printable_utf8(id)) return std::nullopt;
    std::optional<std::string> invite;
    if (query) invite = first_query_value(*query, "invite");
    return PendingDeepLink{std::string(id), std::move(invite), std::nullopt};
  }
  return std::nullopt;
}

std::string deep_link_log_line(const PendingDeepLink& link) {
  // An invite code redeems the experience for whoever holds it: the line only says whether
  // there is one.
  return fmt::format(kLogLine, debug_form(link.experience_id), link.invite_code ? "Some(<redacted>)" : "None",
                     debug_form(link.manifest_url));
}

std::string deep_link_json(const PendingDeepLink& link) { return json::write(link); }

std::optional<PendingDeepLink> first_deep_link(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (auto link = parse_deep_link(c)) return link;
  return std::nullopt;
}

std::optional<std::string> deep_link_from_arguments(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return std::nullopt;
  std::string_view arg = argv[1];
  // Leading and trailing C0 controls and spaces are not part of a URL.
  while (!arg.empty() && static_cast<unsigned char>(arg.front()) <= 0x20) arg.remove_prefix(1);
  while (!arg.empty() && static_cast<unsigned char>(arg.back()) <= 0x20) arg.remove_suffix(1);
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = arg[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  const std::string scheme = util::ascii_lower(arg.substr(0, colon));
  if (scheme != "torv") return std::nullopt;
  std::string out = scheme;
  for (unsigned char c : arg.substr(colon)) {
    if (c == '\t' || c == '\n' || c == '\r') continue;  // removed by URL parsing
    if (c < 0x20 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == 0x7F || c >= 0x80)
      out += fmt::format("%{:02X}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace torv::app
