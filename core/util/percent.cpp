/*
 * Decodes URL escapes and cuts query strings into items. Both public decoders share one loop and
 * differ only in how they treat "+".
 */
#include "core/util/percent.hpp"

namespace torv::util {

namespace {

std::string decode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit_value(s[i + 1]), lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // The decoded byte skips the "+" rule below and is not scanned again: "%2B" stays "+" in a
        // form, and "%2541" gives "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_blank && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view s) { return decode(s, false); }

std::string form_decode(std::string_view s) { return decode(s, true); }

std::vector<std::pair<std::string_view, std::string_view>> split_query(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> items;
  while (!query.empty()) {
    const auto amp = query.find('&');
    // The views point into the caller's text, which must outlive them. Splitting comes before
    // decoding, so an escaped "%26" cannot separate items. "a=1&&b" gives (a, 1) and (b, empty).
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    items.emplace_back(item.substr(0, eq), eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
  }
  return items;
}

}  // namespace torv::util
