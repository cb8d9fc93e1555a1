/*
 * Words an errno value through std::strerror, copying the text into a string before returning.
 */
#include "core/util/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace torv::util {

std::string os_message(int err) { return std::strerror(err); }

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace torv::util
