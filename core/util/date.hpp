#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torv::util {

// An RFC 3339 date-time with its offset ("Z" or "+hh:mm"; "T", "t" or a blank before the time)
// as whole Unix seconds (offset applied, fraction dropped); none for any other text.
std::optional<std::int64_t> parse_rfc3339_secs(std::string_view text);

}  // namespace torv::util
