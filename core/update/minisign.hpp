#pragma once
// Minisign signatures, verified with OpenSSL: the key ids must agree, the signature covers the
// file ("Ed") or its BLAKE2b-512 digest ("ED"), and the global signature covers the signature
// and the trusted comment, so the comment cannot be swapped either.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 digest of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 text of a public-key file ("untrusted comment: ...\n<key line>\n"); the bare key
// line (Base64 of "Ed" + key id + key) is taken too.
Result<MinisignKey> parse_minisign_key(std::string_view base64_text);

// The Base64 text of a signature file (.minisig).
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Verifies `message` against the signature; the error says what did not hold.
Result<void> minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view message);

}  // namespace torv::update
