// Archive extraction. The first byte picks the options; the rest is the archive, written to a
// file and extracted into a fresh folder. Whatever the archive holds, nothing may land outside
// that folder: its parent gains no entry and the canary folder beside it stays as it was.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/archive/extract.hpp"
#include "fuzz/check.hpp"
#include "fuzz/scratch.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fs::path parent = fuzz::scratch_dir() / "run";
  const fs::path canary = parent / "canary";
  static const std::string canary_tree = fuzz::make_canary(canary);
  static const std::set<std::string> parent_names = {"canary", "input.bin"};
  const fs::path archive = parent / "input.bin";
  const fs::path dest = parent / "dest";
  fuzz::write_bytes(archive, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  torv::archive::ExtractOptions options;
  const uint8_t flags = data[0];
  options.allow_internal_links = flags & 1;
  options.flatten = flags & 2;
  options.strip_components = (flags >> 2) & 3;
  options.zip_only = flags & 16;
  options.keep_permissions = flags & 32;
  if (flags & 64) options.exclude_prefixes = {"META-INF/"};
  // Small bounds: a bomb is refused quickly instead of filling the disk.
  options.max_total_bytes = 1 << 20;
  options.max_entry_bytes = 256 << 10;
  (void)torv::archive::extract(archive, dest, options);

  std::set<std::string> names = fuzz::listing(parent);
  names.erase("dest");
  FUZZ_CHECK(names == parent_names);
  FUZZ_CHECK(fuzz::listing(fuzz::scratch_dir()) == std::set<std::string>{"run"});
  FUZZ_CHECK(fuzz::tree_of(canary) == canary_tree);
  // Links kept inside the destination must point inside it.
  if (fs::exists(dest) || fs::is_symlink(dest)) {
    FUZZ_CHECK(fs::is_directory(fs::symlink_status(dest)));
    const fs::path real_dest = fs::canonical(dest);
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      std::error_code ec;
      fs::path target = fs::weakly_canonical(e.path(), ec);
      if (!ec && e.is_symlink()) {
        auto rel = target.lexically_relative(real_dest);
        FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
      }
    }
    fs::remove_all(dest);
  }
  return 0;
}
