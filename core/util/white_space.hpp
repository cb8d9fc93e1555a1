#pragma once
// Trimming and splitting at Unicode white space (the White_Space property), for text that a
// player types: names, versions, Java arguments, environment lines, paths.

#include <string>
#include <string_view>
#include <vector>

namespace torv::util {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);
// The text without the white space at both ends (UTF-8 in, a view into the same text out).
std::string_view trim_white_space(std::string_view s);
// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string> split_white_space(std::string_view s);

}  // namespace torv::util
