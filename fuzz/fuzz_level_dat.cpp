// level.dat: gzip-compressed NBT, of which the level name is read. The input is read as the file
// itself, and gzipped here as the NBT inside it (a mutated deflate stream rarely inflates, so
// the name scan would be left unexplored). A name that comes back is valid UTF-8.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/minecraft/worlds.hpp"
#include "fuzz/check.hpp"
#include "fuzz/scratch.hpp"
#include "fuzz/utf8.hpp"

namespace {

std::string gzip(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path world = [] {
    auto dir = fuzz::scratch_dir() / "world";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& file : {std::string(input), gzip(input)}) {
    fuzz::write_bytes(world / torv::minecraft::kLevelDatFileName, file);
    // A small ceiling, so an input that inflates far is refused quickly.
    if (auto name = torv::minecraft::read_level_dat(world, 1 << 20)) FUZZ_CHECK(fuzz::valid_utf8(*name));
  }
  return 0;
}
