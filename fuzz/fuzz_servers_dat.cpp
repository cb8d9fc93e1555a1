// servers.dat (uncompressed NBT), the address check and the modified UTF-8 conversions. A list
// that reads must write and read back as the same list.
#include <cstdint>
#include <string_view>

#include "core/minecraft/servers.hpp"
#include "fuzz/check.hpp"

using namespace torv::minecraft;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto entries = read_servers_dat(bytes)) {
    std::string written = write_servers_dat(*entries);
    auto reread = read_servers_dat(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *entries);
    (void)merge_server_entries(*entries);
  }

  (void)parse_server_address(bytes);
  (void)server_address_key(bytes);

  std::string utf8 = from_modified_utf8(bytes);
  FUZZ_CHECK(from_modified_utf8(to_modified_utf8(utf8)) == utf8);
  return 0;
}
