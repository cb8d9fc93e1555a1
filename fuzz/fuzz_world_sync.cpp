// The world-sync answers of the platform; the first byte picks which one the rest is read as.
#include <cstdint>
#include <string_view>

#include "core/sync/cloud.hpp"
#include "fuzz/answers.hpp"

using namespace torv::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, text] = fuzz::select(data, size);
  switch (selector % 5) {
    case 0:
      fuzz::check_answer<WorldListResponse>(text);
      break;
    case 1:
      fuzz::check_answer<WorldDetailResponse>(text);
      break;
    case 2:
      fuzz::check_answer<LeaseAcquireResponse>(text);
      break;
    case 3:
      fuzz::check_answer<WorldUploadResponse>(text);
      break;
    default:
      fuzz::check_answer<WorldUploadCommitResponse>(text);
      break;
  }
  return 0;
}
