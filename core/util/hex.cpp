/*
 * Hexadecimal text, random bytes, comparisons and UUIDs, built on OpenSSL. Both UUID makers obtain
 * 16 bytes, from random_bytes or an MD5 digest, overwrite the version and variant bits, and let
 * format_uuid print them through to_hex.
 */
#include "core/util/hex.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace torv::util {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // A request for zero bytes returns an empty string without calling the generator.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // The CSPRNG failing is not something a launcher can recover from or work around safely.
    throw std::runtime_error("RAND_bytes failed");
  }
  return out;
}

bool hex_equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char. The loop stops at the first
    // difference, so its time depends on the content, unlike constant_time_equal.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
std::string format_uuid(unsigned char b[16]) {
  std::string h = to_hex(std::span<const std::uint8_t>(b, 16));
  // Two digits per byte, cut into groups of 8, 4, 4, 4 and 12 digits.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}
}  // namespace

std::string uuid_v4() {
  std::string r = random_bytes(16);
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(r[i]);
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B; the top two bits of byte
  // 8 become 10, so 0xFF turns into 0xBF.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return format_uuid(b);
}

std::string uuid_v3_from_bytes(std::string_view name) {
  // The buffer has room for OpenSSL's largest digest; MD5 fills the first 16 bytes, which are what
  // format_uuid reads.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(name.data(), name.size(), md, &len, EVP_md5(), nullptr);
  md[6] = (md[6] & 0x0f) | 0x30;
  md[8] = (md[8] & 0x3f) | 0x80;
  return format_uuid(md);
}

}  // namespace torv::util
