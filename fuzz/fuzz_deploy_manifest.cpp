// Party deployments: the platform's register, commit and current-deployment answers and the
// deployment manifest they carry; the first byte picks which one the rest is read as.
#include <cstdint>
#include <string_view>

#include "core/json/value.hpp"
#include "core/parties/deploy/records.hpp"
#include "fuzz/answers.hpp"
#include "fuzz/check.hpp"

using namespace torv;
using namespace torv::parties;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, text] = fuzz::select(data, size);
  switch (selector % 4) {
    case 0:
      fuzz::check_answer<RegisterDeploymentResponse>(text, read_register_response);
      break;
    case 1:
      fuzz::check_answer<CommitDeploymentResponse>(text, read_commit_response);
      break;
    case 2:
      fuzz::check_answer<CurrentDeploymentResponse>(text, read_current_deployment_response);
      break;
    default: {
      auto tree = json::parse(text);
      if (!tree) break;
      auto manifest = read_manifest(*tree);
      if (!manifest) break;
      // The manifest as the bundle and the platform are given it reads back the same.
      const std::string written = write_manifest_file(*manifest);
      auto again = json::parse(written);
      FUZZ_CHECK(again.has_value());
      auto reread = read_manifest(*again);
      FUZZ_CHECK(reread.has_value());
      FUZZ_CHECK(write_manifest_file(*reread) == written);
      FUZZ_CHECK(write_manifest_value(*reread) == write_manifest_value(*manifest));
      break;
    }
  }
  return 0;
}
