#pragma once

#include <string>
#include <string_view>

namespace torv::util {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD, the way a lossy decoder does.
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

// The two ways text is double-quoted with backslash escapes. Both escape \", \\, \n, \r and \t;
// json writes \b, \f and \u00XX for the other control characters (DEL stays as it is), debug
// writes \0 and \u{..} for the other control characters and DEL.
enum class QuoteStyle { json, debug };
// Appends `s` double-quoted in `style`; other bytes are copied as they are.
void append_quoted(std::string& out, std::string_view s, QuoteStyle style);

// Text in the debug style of error and log messages.
std::string debug_quote(std::string_view s);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// Removes Unicode white space at both ends (the text is UTF-8; bytes that do not decode are
// kept as they are).
std::string_view trim_unicode(std::string_view s);

}  // namespace torv::util
