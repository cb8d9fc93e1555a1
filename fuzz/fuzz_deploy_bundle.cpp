// A deployment bundle (and a world zip: the same reader) unpacked into a folder. The first
// byte's bit 0 set: the rest is one entry name, and a name taken as enclosed must stay below the
// folder it is unpacked into. Clear: the rest is the zip. Whatever it holds, the folder holds
// only files and folders afterwards, and nothing beside it changed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/parties/deploy/bundle.hpp"
#include "fuzz/answers.hpp"
#include "fuzz/check.hpp"
#include "fuzz/scratch.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, rest] = fuzz::select(data, size);
  if (selector & 1) {
    if (!torv::archive::is_enclosed_entry_name(rest)) return 0;
    FUZZ_CHECK(rest.find('\0') == std::string_view::npos);
    // The unpacking reads "\\" as a separator too (names written on Windows), so the check does.
    std::string words(rest);
    std::replace(words.begin(), words.end(), '\\', '/');
    const fs::path base = "/unpack/here";
    const fs::path where = (base / fs::path(words)).lexically_normal();
    const auto rel = where.lexically_relative(base);
    FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
    return 0;
  }
  const fs::path parent = fuzz::scratch_dir() / "run";
  const fs::path canary = parent / "canary";
  static const std::string canary_tree = fuzz::make_canary(canary);
  const fs::path zip = parent / "bundle.zip";
  const fs::path target = parent / "unpacked";
  fuzz::write_bytes(zip, rest);
  // A small bound: a bomb is refused quickly instead of filling the disk.
  (void)torv::parties::unzip_bundle(zip, target, 1 << 20);

  std::set<std::string> names = fuzz::listing(parent);
  names.erase("unpacked");
  FUZZ_CHECK((names == std::set<std::string>{"bundle.zip", "canary"}));
  FUZZ_CHECK(fuzz::tree_of(canary) == canary_tree);
  if (fs::exists(fs::symlink_status(target))) {
    FUZZ_CHECK(fs::is_directory(fs::symlink_status(target)));
    for (const auto& e : fs::recursive_directory_iterator(target)) {
      const auto st = e.symlink_status();
      FUZZ_CHECK(fs::is_regular_file(st) || fs::is_directory(st));
    }
    fs::remove_all(target);
  }
  return 0;
}
