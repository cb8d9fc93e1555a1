// level.dat: gzip-compressed NBT, of which the level name is read. A name that comes back is
// valid UTF-8.
#include <cstdint>
#include <string_view>

#include "core/minecraft/worlds.hpp"
#include "fuzz/check.hpp"
#include "fuzz/scratch.hpp"
#include "fuzz/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path world = [] {
    auto dir = fuzz::scratch_dir() / "world";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  fuzz::write_bytes(world / torv::minecraft::kLevelDatFileName,
                    std::string_view(reinterpret_cast<const char*>(data), size));
  // A small ceiling, so an input that inflates far is refused quickly.
  if (auto name = torv::minecraft::read_level_dat(world, 1 << 20)) FUZZ_CHECK(fuzz::valid_utf8(*name));
  return 0;
}
