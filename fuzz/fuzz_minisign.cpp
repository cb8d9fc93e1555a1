// Release signatures and keys. The first byte's bit 0 says whether the rest is the Base64 text
// the feed carries or the file it encodes (so the line reader is reached without a valid Base64
// mutation); bit 1 reads it as a public key instead of a signature. A signature is verified
// against a fixed key and package: one that verifies carries the comment that was signed.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/update/minisign.hpp"
#include "core/util/base64url.hpp"
#include "fuzz/answers.hpp"
#include "fuzz/check.hpp"

using namespace torv;

namespace {

// The public half of the key the seed signatures were made with, and what they signed.
constexpr std::string_view kPublicKey = "RWSoJQWGASOTnZ40BcRUyDR7oHMcnjL9MtikR9j3PN9tQ9QkN0Do/Qvr";
constexpr std::string_view kPackage = "torv fuzz package\n";
constexpr std::string_view kSignedComment = "timestamp:1700000000 file:pkg";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [selector, rest] = fuzz::select(data, size);
  const std::string text = selector & 1 ? util::encode_base64(rest) : std::string(rest);
  if (selector & 2) {
    (void)update::parse_minisign_key(text);
    return 0;
  }
  auto sig = update::parse_minisign_signature(text);
  if (!sig) return 0;
  static const auto key = update::parse_minisign_key(kPublicKey);
  FUZZ_CHECK(key.has_value());
  if (update::minisign_verify(*key, *sig, kPackage)) FUZZ_CHECK(sig->trusted_comment == kSignedComment);
  (void)update::minisign_verify(*key, *sig, rest);
  return 0;
}
