// Links of the `torv` scheme, as the desktop hands them over.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/src/deep_link.hpp"
#include "fuzz/check.hpp"

using namespace torv::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto link = parse_deep_link(text)) {
    (void)deep_link_log_line(*link);
    (void)deep_link_json(*link);
  }
  // The normalised URL of the argument form is what the window parses next; it must not upset
  // the parser either.
  if (auto url = deep_link_from_arguments({"torv", text})) (void)parse_deep_link(*url);
  return 0;
}
