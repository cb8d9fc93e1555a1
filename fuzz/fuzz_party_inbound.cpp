// Frames the party service sends: a frame that decodes must be written for the page and decode
// again to the same message.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/parties/realtime/event.hpp"
#include "core/parties/realtime/inbound.hpp"
#include "fuzz/check.hpp"

using namespace torv::parties::realtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto event = decode_inbound_event(frame);
  if (!event) return 0;
  (void)describe_inbound_event(*event);
  const std::string written = write_inbound_event(*event);
  auto again = decode_inbound_event(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->index() == event->index());
  FUZZ_CHECK(write_inbound_event(*again) == written);
  return 0;
}
