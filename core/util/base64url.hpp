#pragma once
// Base64 with the URL-safe alphabet ("-" and "_") and no padding, as tokens and PKCE values use
// it. Hand-written: OpenSSL's codec knows only the standard alphabet and accepts padding, while
// these values must be URL-safe, unpadded and canonical.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace torv::util {

std::string encode_base64url_no_pad(std::string_view bytes);

// Strict decoding: "=" is refused, a length of 4n+1 is refused, and so is a last character
// whose unused low bits are not zero. The error is the decoder's message.
std::expected<std::string, std::string> decode_base64url_no_pad(std::string_view text);

// The standard alphabet with padding (OpenSSL's codec): stored secrets, signature files.
std::string encode_base64(std::string_view bytes);
// None when the length is not a multiple of 4 or a character is outside the alphabet.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace torv::util
