#pragma once
// Small ASCII text chores shared across the program. Locale plays no part: bytes outside ASCII
// are left as they are, so UTF-8 text passes through unharmed. (Unicode-aware trimming is
// util::trim_unicode in utf8.hpp.)

#include <string>
#include <string_view>

namespace torv::util {

// `s` with 'A'..'Z' turned into 'a'..'z'; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Whether `c` is ASCII white space: space, \t, \n, \v, \f or \r.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `s` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view s);

// Whether `s` is one or more of '0'..'9' and nothing else (no sign, no blanks).
bool all_digits(std::string_view s);

// `s` without its trailing '/' characters (all of them), so a path can be appended with one.
std::string without_trailing_slash(std::string_view s);

}  // namespace torv::util
