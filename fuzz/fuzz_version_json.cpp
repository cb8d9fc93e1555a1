// Version documents, the version manifest, installed loader profiles, and the platform rules
// and argument lists read from them.
#include <cstdint>
#include <string_view>

#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_manifest.hpp"

using namespace torv::minecraft;

namespace {

// Evaluates rules and arguments for all three systems whatever the host is, so one machine reaches
// each system's cases. Libraries without rules are skipped, while absent arguments are still
// passed on as an empty optional.
void apply_rules(const std::vector<Library>& libraries, const std::optional<Arguments>& arguments) {
  for (std::string_view os : {"linux", "windows", "osx"}) {
    for (const Library& lib : libraries)
      if (lib.rules) (void)rules_allow(*lib.rules, os);
    (void)game_arguments(arguments, os);
    (void)jvm_arguments(arguments, os);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each of the four parsers gets the whole input, with no selector byte; one that refuses it only
  // skips its own follow-up calls.
  if (auto v = parse_version_json(text)) apply_rules(v->libraries, v->arguments);
  if (auto m = parse_version_manifest(text)) {
    (void)list_version_ids(*m, true);
    (void)find_version(*m, "1.20.1");
  }
  if (auto f = parse_forge_profile(text)) apply_rules(f->libraries, f->arguments);
  if (auto n = parse_neoforge_installed_profile(text)) apply_rules(n->libraries, n->arguments);
  return 0;
}
