/*
 * Turns Base64 texts into a minisign key and signature and checks a message against the pair. The
 * parsers remove an outer Base64 layer, split the file text inside into lines, decode the binary
 * lines and test their lengths before copying from fixed offsets. minisign_verify takes both
 * results and passes only when the key ids agree, the message signature holds and the global
 * signature holds. Failures come back as update errors, and nothing is kept between calls.
 */
#include "core/update/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/util/base64url.hpp"

namespace torv::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, so the decoded string must outlive them. A final line feed adds no
// empty last line: "a\r\nb\n" gives "a" and "b", while an empty line in the middle is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Reads N bytes with no length check of its own; callers test the decoded size first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::uint8_t* sig, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so no digest is named and the message goes in whole through the
  // one-shot call below.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL returns 1 only for a match; zero and negative results both count as not verified.
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

std::string blake2b512(std::string_view msg) {
  std::string out(64, '\0');
  unsigned int len = 0;
  EVP_Digest(msg.data(), msg.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(), nullptr);
  out.resize(len);
  return out;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_text) {
  auto decoded = util::decode_base64(base64_text);
  if (!decoded) return fail(CoreError::update("invalid public key: not Base64 text"));
  std::string raw = std::move(*decoded);
  // The file form carries a second Base64 layer on its second line. The bare form has already
  // decoded to the key bytes and skips this block.
  if (std::string_view(raw).starts_with(kUntrusted)) {
    auto lines = lines_of(raw);
    if (lines.size() < 2) return fail(CoreError::update("invalid public key: no key line"));
    auto key_line = util::decode_base64(lines[1]);
    if (!key_line) return fail(CoreError::update("invalid public key: the key line is not Base64 text"));
    raw = std::move(*key_line);
  }
  // 2 algorithm bytes, 8 of key id and 32 of key make 42; the offsets 2 and 10 below rest on this
  // check.
  if (raw.size() != 42) return fail(CoreError::update("invalid public key: wrong length"));
  if (raw.substr(0, 2) != "Ed") return fail(CoreError::update("invalid public key: unsupported algorithm"));
  MinisignKey key;
  copy_bytes(key.key_id, std::string_view(raw).substr(2, 8));
  copy_bytes(key.public_key, std::string_view(raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
  auto decoded = util::decode_base64(base64_text);
  if (!decoded) return fail(CoreError::update("invalid signature: not Base64 text"));
  auto lines = lines_of(*decoded);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(CoreError::update("invalid signature: not a signature file"));
  auto sig = util::decode_base64(lines[1]);
  // 2 + 8 + 64 bytes, laid out like the key but with the signature last.
  if (!sig || sig->size() != 74) return fail(CoreError::update("invalid signature: malformed signature line"));
  auto global = util::decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail(CoreError::update("invalid signature: malformed global signature"));
  MinisignSignature out;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED")
    out.prehashed = true;
  else if (alg != "Ed")
    return fail(CoreError::update("unsupported signature algorithm"));
  copy_bytes(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_bytes(out.signature, std::string_view(*sig).substr(10, 64));
  // The global signature covers the comment without its prefix, so the prefix and its space are
  // cut here.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(out.global_signature, *global);
  return out;
}

Result<void> minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view message) {
  if (key.key_id != sig.key_id) return fail(CoreError::update("the signature was made with a different key"));
  const std::string digest = sig.prehashed ? blake2b512(message) : std::string();
  if (!ed25519_verify(key.public_key, sig.signature.data(), sig.prehashed ? std::string_view(digest) : message))
    return fail(CoreError::update("the signature does not match the package"));
  // The global signature's message is the 64 raw signature bytes followed directly by the comment
  // text.
  std::string signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment += sig.trusted_comment;
  if (!ed25519_verify(key.public_key, sig.global_signature.data(), signed_comment))
    return fail(CoreError::update("the signature's trusted comment does not verify"));
  return {};
}

}  // namespace torv::update
