// The platform's catalogue answers: the experience list and an invite claim (first byte even or
// odd), read as the client reads every answer.
#include <cstdint>
#include <string_view>

#include "core/experiences/catalogue.hpp"
#include "fuzz/answers.hpp"

using namespace torv::experiences;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, text] = fuzz::select(data, size);
  if (selector & 1)
    fuzz::check_answer<ClaimInviteResponse>(text);
  else
    fuzz::check_answer<ExperienceListResponse>(text);
  return 0;
}
