#pragma once
// Hand-built NBT and gzip bytes for fixtures, written independently of the code under test.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace torv::testing::nbt {

inline std::string u16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
inline std::string i32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>(u & 0xFF)};
}
inline std::string raw_str(std::string_view s) { return u16(static_cast<std::uint16_t>(s.size())) + std::string(s); }
// A named tag header: type, name.
inline std::string tag(std::uint8_t type, std::string_view name) {
  return std::string(1, static_cast<char>(type)) + raw_str(name);
}
inline std::string str_tag(std::string_view name, std::string_view value) { return tag(8, name) + raw_str(value); }
inline std::string byte_tag(std::string_view name, std::uint8_t v) {
  return tag(1, name) + std::string(1, static_cast<char>(v));
}
inline std::string int_tag(std::string_view name, std::int32_t v) { return tag(3, name) + i32(v); }
inline const std::string kEnd(1, '\0');

// A whole file: root compound with the given name holding `children`, then End.
inline std::string root(std::string_view children, std::string_view name = "") {
  return tag(10, name) + std::string(children) + kEnd;
}
// List "servers" of compounds; each entry is its tags without the closing End.
inline std::string servers_list(std::initializer_list<std::string> entries, std::string_view name = "servers") {
  std::string out = tag(9, name) + std::string(1, '\x0A') + i32(static_cast<std::int32_t>(entries.size()));
  for (const auto& e : entries) out += e + kEnd;
  return out;
}

inline std::string gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace torv::testing::nbt
