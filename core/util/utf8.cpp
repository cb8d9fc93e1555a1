/*
 * Checks, repairs, trims, encodes and quotes UTF-8 text. Validation and lossy repair walk the text
 * with the strict sequence_length, which also says how far to skip after a fault. Trimming uses
 * the simpler decode_at, which needs only a code point and its length. Quoting works byte by byte
 * and leaves the encoding unchecked.
 */
#include "core/util/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace torv::util {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid. For an invalid
// sequence `bad_len` is set to the number of bytes the lossy decoder replaces at once (the
// maximal subpart of an ill-formed sequence, as Unicode recommends).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  bad_len = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // The range allowed for the second byte. Some lead bytes narrow it; later bytes take the full
  // 0x80 to 0xBF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c == 0xE0) {
    need = 2;
    // A smaller second byte would be an overlong form of a code point below U+0800.
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC)
    need = 2;
  else if (c == 0xED) {
    need = 2;
    // Above 0x9F the sequence would encode a surrogate, U+D800 to U+DFFF.
    hi = 0x9F;
  } else if (c >= 0xEE && c <= 0xEF)
    need = 2;
  else if (c == 0xF0) {
    need = 3;
    // A smaller second byte would be an overlong form of a code point below U+10000.
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3)
    need = 3;
  else if (c == 0xF4) {
    need = 3;
    // Above 0x8F the value would pass U+10FFFF, the last code point.
    hi = 0x8F;
  } else
    return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // The k bytes accepted so far are replaced together: E2 82 at the end of the text gives
      // bad_len 2 and one U+FFFD.
      bad_len = k;
      return 0;
    }
    std::uint8_t x = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      // The offending byte is not counted, as it may start a sequence of its own: in E2 41 only E2
      // is bad, and 'A' survives.
      bad_len = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad;
  while (i < s.size()) {
    std::size_t n = sequence_length(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad;
  while (i < s.size()) {
    std::size_t n = sequence_length(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // bad_len is at least 1, so the loop always advances.
      i += bad;
    }
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the code point starting at s[i]; returns its length, 0 when it does not decode.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The shift masks off the length marker: for len 3, 0x7F >> 3 is 0x0F, the four payload bits of
  // the lead byte.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    char32_t c;
    std::size_t n = decode_at(s, b, c);
    if (n == 0 || !is_unicode_whitespace(c)) break;
    b += n;
  }
  // The end never moves below b, so text that is all white space gives an empty view.
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    char32_t c;
    std::size_t n = decode_at(s, start, c);
    // The code point must end exactly at e. If it does not, the last bytes are stray or cut off,
    // and trimming stops to keep them.
    if (n != e - start || !is_unicode_whitespace(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Each continuation byte carries 6 bits below a 10 marker. U+20AC takes the three-byte branch: 2,
// 2 and 0x2C give E2 82 AC. The value is encoded as given, so the caller supplies a valid code
// point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_quoted(std::string& out, std::string_view s, QuoteStyle style) {
  out += '"';
  // Unsigned, so that bytes from 0x80 up are not negative and do not pass the c < 0x20 tests;
  // UTF-8 sequences are thus copied whole.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        // This continues the for loop, skipping the style-specific part after the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (style == QuoteStyle::json) {
      if (c == '\b')
        out += "\\b";
      else if (c == '\f')
        out += "\\f";
      else if (c < 0x20)
        out += fmt::format("\\u{:04x}", c);
      else
        out += static_cast<char>(c);
    } else {
      if (c == '\0')
        out += "\\0";
      else if (c < 0x20 || c == 0x7f)
        out += fmt::format("\\u{{{:x}}}", c);
      else
        out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string debug_quote(std::string_view s) {
  std::string out;
  append_quoted(out, s, QuoteStyle::debug);
  return out;
}

}  // namespace torv::util
