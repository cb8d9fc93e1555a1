#pragma once
// Unicode case mapping, kept apart from utf8.hpp so that only its users pull in ICU.

#include <string>
#include <string_view>

namespace torv::util {

// `s` lower-cased with the full Unicode mapping of the root locale (no language tailoring;
// "İ" becomes "i̇", "ẞ" becomes "ß"). Invalid UTF-8 sequences become U+FFFD.
std::string unicode_lower(std::string_view s);

}  // namespace torv::util
