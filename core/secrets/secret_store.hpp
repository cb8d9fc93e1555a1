#pragma once
// Tokens are never stored in the clear: they are sealed with AES-256-GCM under a per-install
// key. The key lives in the desktop keyring when a Secret Service answers, else in a 0600 key
// file in the data directory. Sealed values keep their columns; only the content changes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::secrets {

class SecretStore {
 public:
  enum class Backend { Keyring, KeyFile };

  // Finds or creates the install key. `try_keyring` false skips the desktop keyring.
  static Result<std::shared_ptr<SecretStore>> open(const std::filesystem::path& data_dir, bool try_keyring = true);
  // For tests: a store with a given 32-byte key.
  static std::shared_ptr<SecretStore> with_key(std::string key32);

  // "v1:" + base64 of nonce, ciphertext and tag.
  std::string seal(std::string_view plaintext) const;
  // Opens a sealed value. A value without the prefix is returned unchanged (rows written by
  // hand or fixtures); a prefixed value that does not authenticate is an error.
  Result<std::string> open_sealed(std::string_view stored) const;
  std::optional<std::string> open_optional(const std::optional<std::string>& stored) const;
  static bool is_sealed(std::string_view stored);

  Backend backend() const { return backend_; }

 private:
  SecretStore(std::string key, Backend backend) : key_(std::move(key)), backend_(backend) {}
  std::string key_;
  Backend backend_;
};

}  // namespace torv::secrets
