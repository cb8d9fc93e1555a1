#pragma once
// Filling a format that is held in a variable (a table's texts, a constant picked at run time)
// rather than written as a literal at the call: such a format is checked when it is filled, not
// when it is compiled, and a fault in it throws fmt::format_error.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace torv::util {

template <class... A>
std::string format_text(std::string_view format, const A&... args) {
  return fmt::vformat(format, fmt::make_format_args(args...));
}

}  // namespace torv::util
