/*
 * Decodes UTF-8 by hand so that white space is tested by whole code point. Trimming walks in from
 * the front, then back from the end, and each walk stops at the first sequence that is malformed
 * or not white space. Splitting makes one forward pass and copies its pieces, so they outlive the
 * input.
 */
#include "core/util/white_space.hpp"

#include <cstdint>
#include <optional>

namespace torv::util {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Decodes the code point that starts at `i`; none for a malformed sequence (which then never
// counts as white space, so trimming stops there).
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // The mask keeps the lead byte's payload bits: E3 80 80 has length 3, so 0x0F leaves 3, and the
  // two continuation bytes make it 0x3000.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, len};
}

// Start of the code point that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  // Needs `end` above 0, or the subtraction wraps; the caller's `end > begin` ensures it.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    if (!d || !is_unicode_white_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = start_before(s, end);
    auto d = decode_at(s, start);
    // The sequence must end exactly at `end`: for a space followed by a stray 0x80, the space
    // decodes with length 1 and falls short, so nothing is cut.
    if (!d || start + d->len != end || !is_unicode_white_space(d->cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < s.size()) {
    auto d = decode_at(s, i);
    // A malformed byte advances by one and stays in the piece, so the loop still moves on.
    std::size_t len = d ? d->len : 1;
    if (d && is_unicode_white_space(d->cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before the next piece.
      current.clear();
    } else {
      current.append(s.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace torv::util
