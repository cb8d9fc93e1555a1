/*
 * Converts between raw bytes and Base64 text in two forms. The URL-safe pair moves bits through a
 * small accumulator by hand and reports a decoding failure as a message. The standard pair hands
 * the work to OpenSSL and sizes the output around it.
 */
#include "core/util/base64url.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdint>

namespace torv::util {

namespace {
// A symbol's index is its 6-bit value; value_of is the inverse, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string encode_base64url_no_pad(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
    acc &= (1u << bits) - 1;
  }
  // Leftover bits (2 or 4) are filled with zeros on the right: byte 77 gives 19 ('T'), then 01
  // becomes 010000, 16 ('Q'), so "TQ".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

std::expected<std::string, std::string> decode_base64url_no_pad(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') return std::unexpected(fmt::format("padding is not allowed (offset {})", i));
    int v = value_of(c);
    if (v < 0) return std::unexpected(fmt::format("invalid symbol {} at offset {}", static_cast<int>(c), i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
    acc &= (1u << bits) - 1;
  }
  // One symbol beyond a full group carries 6 bits, too few for a byte. Testing this before the
  // leftover bits gives such text the length message.
  if (text.size() % 4 == 1) return std::unexpected(fmt::format("invalid input length {}", text.size()));
  // "TQ" leaves 0000 and decodes to byte 77; "TR" would give the same byte but leaves 0001, so it
  // is refused.
  if (acc != 0)
    return std::unexpected(
        fmt::format("invalid last symbol at offset {}: its unused bits are not zero", text.size() - 1));
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL counts padding as zero bytes: "TQ==" returns 3, and its two '=' signs take off 2.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace torv::util
