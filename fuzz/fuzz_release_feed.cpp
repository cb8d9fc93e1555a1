// The release feed's answer: the first byte picks the status (200, 204 or another), the rest is
// the body. An offer is always newer than the running build.
#include <cstdint>
#include <string_view>

#include "core/update/semver.hpp"
#include "core/update/updater.hpp"
#include "fuzz/answers.hpp"
#include "fuzz/check.hpp"

using namespace torv::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, body] = fuzz::select(data, size);
  static const long kStatuses[] = {200, 200, 204, 404};
  constexpr std::string_view kCurrent = "0.1.62";
  static const auto keys = default_platform_keys();
  auto answer = read_feed_answer(kStatuses[selector % 4], body, kCurrent, keys);
  if (!answer || !*answer) return 0;
  auto offered = parse_semver((*answer)->version);
  FUZZ_CHECK(offered.has_value());
  FUZZ_CHECK(compare(*offered, *parse_semver(kCurrent)) == std::strong_ordering::greater);
  return 0;
}
