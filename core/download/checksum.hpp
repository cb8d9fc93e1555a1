#pragma once
// Streaming digests for downloads: the hasher is fed as the bytes arrive, so verifying a file
// never costs a second pass over it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::download {

enum class HashAlgorithm { sha1, sha256, sha512 };

// "sha1", "sha256" or "sha512": the names shown in messages.
std::string_view hash_algorithm_name(HashAlgorithm algorithm);

struct Checksum {
  HashAlgorithm algorithm = HashAlgorithm::sha1;
  std::string expected_hash;  // hexadecimal, any letter case

  bool operator==(const Checksum&) const = default;
};

class ChecksumHasher {
 public:
  explicit ChecksumHasher(HashAlgorithm algorithm);
  ~ChecksumHasher();
  ChecksumHasher(ChecksumHasher&&) noexcept;
  ChecksumHasher& operator=(ChecksumHasher&&) noexcept;
  ChecksumHasher(const ChecksumHasher&) = delete;
  ChecksumHasher& operator=(const ChecksumHasher&) = delete;

  HashAlgorithm algorithm() const { return algorithm_; }
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Lower-case hexadecimal digest. The hasher is spent afterwards.
  std::string finish() &&;

 private:
  HashAlgorithm algorithm_;
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Same length and same characters, ignoring the case of ASCII letters; nothing is trimmed.
bool digest_matches(std::string_view actual_hex, std::string_view expected_hex);

// Digest of a whole file, read in bounded chunks. Read failures come back as Io errors.
Result<std::string> hash_file_hex(const std::filesystem::path& path, HashAlgorithm algorithm);
// SHA-512 of a whole file as 128 lower-case hexadecimal characters.
Result<std::string> sha512_file_hex(const std::filesystem::path& path);

}  // namespace torv::download
