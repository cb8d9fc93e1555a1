#pragma once
// Full Unicode lower-casing (root locale, no language tailoring), for comparisons that must
// treat "É" and "é" alike where ASCII folding would not.

#include <string>
#include <string_view>

namespace torv::util {

// `s` (UTF-8) lower-cased by the full Unicode mapping; invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view s);

}  // namespace torv::util
