// Experience manifests: the platform's answer (first byte 0 mod 3), a manifest fetched from a web
// address validated as the install does (1), and the address a web manifest is added by (2).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/experiences/manifest.hpp"
#include "core/experiences/web.hpp"
#include "fuzz/answers.hpp"
#include "fuzz/check.hpp"

using namespace torv::experiences;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, text] = fuzz::select(data, size);
  if (selector % 3 == 1) {
    constexpr std::string_view kHost = "mods.example.org";
    auto manifest = validate_web_manifest(text, kHost);
    if (!manifest) return 0;
    // A web experience's id names the host it came from.
    FUZZ_CHECK(manifest->experience_id.starts_with("web:mods.example.org/"));
    auto preview = make_web_preview(FetchedWebManifest{std::string(kHost), *manifest});
    FUZZ_CHECK(preview.mod_count == manifest->files.size());
    return 0;
  }
  if (selector % 3 == 2) {
    if (auto host = manifest_url_host(text)) FUZZ_CHECK(!host->empty());
    return 0;
  }
  // Read only: Torv never writes a manifest back (its file environments have no written form).
  (void)parse_experience_manifest_response(text);
  (void)parse_experience_manifest(text);
  return 0;
}
