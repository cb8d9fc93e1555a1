#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torv::util {

// Lowercase hexadecimal of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// `n` bytes from the operating system's CSPRNG.
std::string random_bytes(std::size_t n);
// Case-insensitive comparison of two hex digests.
bool hex_equal_ignore_case(std::string_view a, std::string_view b);
// Compares in time independent of where the texts differ (same length assumed public).
bool constant_time_equal(std::string_view a, std::string_view b);
// A random (version 4) UUID in canonical lowercase form.
std::string uuid_v4();
// Name-based version-3 UUID (MD5) over `name` alone, hyphenated lowercase.
std::string uuid_v3_from_bytes(std::string_view name);

}  // namespace torv::util
