// Redaction of log lines: tokens and home-folder user names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/log/censor.hpp"

// Censors the same text with a fixed home folder and then with none; both results are dropped, so
// this exercises the code without checking the redaction.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::optional<std::filesystem::path> home = std::filesystem::path("/home/alice");
  (void)torv::log::censor_with_home(text, home);
  (void)torv::log::censor_with_home(text, std::nullopt);
  return 0;
}
