// Crash reports as the game writes them.
#include <cstdint>
#include <string_view>

#include "core/log/crash_summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)torv::log::summarize_crash_report(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
