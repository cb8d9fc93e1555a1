/*
 * Computes SHA-1, SHA-256 and SHA-512 digests through OpenSSL's EVP interface. A hasher is set up
 * for one algorithm, takes its bytes in order through update and is ended once by finish.
 * hash_file_hex drives that same cycle over a file, and digest_matches compares the resulting text
 * with an expected one.
 */
#include "core/download/checksum.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "core/os/fd.hpp"
#include "core/util/hex.hpp"

namespace torv::download {

std::string_view hash_algorithm_name(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha1:
      return "sha1";
    case HashAlgorithm::sha256:
      return "sha256";
    case HashAlgorithm::sha512:
      return "sha512";
  }
  // Reached only by a value outside the enumerators; evp_for falls back to SHA-1 too, so name and
  // digest stay in step.
  return "sha1";
}

// Owns the OpenSSL context, so it is freed even when the hasher's constructor throws after
// creating it.
struct ChecksumHasher::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
const EVP_MD* evp_for(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha1:
      return EVP_sha1();
    case HashAlgorithm::sha256:
      return EVP_sha256();
    case HashAlgorithm::sha512:
      return EVP_sha512();
  }
  return EVP_sha1();
}
}  // namespace

ChecksumHasher::ChecksumHasher(HashAlgorithm algorithm) : algorithm_(algorithm), ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // The digests are built into libcrypto; failing here means the process is out of memory.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, evp_for(algorithm), nullptr) != 1) throw std::bad_alloc();
}

// Defined here because unique_ptr needs the complete Ctx to delete it.
ChecksumHasher::~ChecksumHasher() = default;
ChecksumHasher::ChecksumHasher(ChecksumHasher&&) noexcept = default;
ChecksumHasher& ChecksumHasher::operator=(ChecksumHasher&&) noexcept = default;

void ChecksumHasher::update(const void* data, std::size_t size) {
  if (size == 0) return;
  EVP_DigestUpdate(ctx_->md, data, size);
}

std::string ChecksumHasher::finish() && {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &len);
  // The context is gone from here on, so another digest needs a new hasher.
  ctx_.reset();
  return util::to_hex(std::span<const std::uint8_t>(out, len));
}

bool digest_matches(std::string_view actual_hex, std::string_view expected_hex) {
  return util::hex_equal_ignore_case(actual_hex, expected_hex);
}

Result<std::string> hash_file_hex(const std::filesystem::path& path, HashAlgorithm algorithm) {
  const os::Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd.valid()) return fail(CoreError::io_errno(errno));
  ChecksumHasher hasher(algorithm);
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal that arrived before any byte was read is no failure; the read is repeated.
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(errno));
    }
    // End of file. An empty file gets here at once and yields the digest of no bytes.
    if (n == 0) break;
    hasher.update(buf.data(), static_cast<std::size_t>(n));
  }
  return std::move(hasher).finish();
}

Result<std::string> sha512_file_hex(const std::filesystem::path& path) {
  return hash_file_hex(path, HashAlgorithm::sha512);
}

}  // namespace torv::download
