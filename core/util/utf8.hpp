#pragma once

#include <string>
#include <string_view>

namespace torv::util {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD, the way a lossy decoder does.
std::string utf8_lossy(std::string_view s);

}  // namespace torv::util
