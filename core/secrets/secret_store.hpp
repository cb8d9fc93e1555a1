#pragma once
// Tokens are never stored in the clear: they are sealed with AES-256-GCM under a per-install
// key. The key lives in the desktop keyring when a Secret Service answers, else in a 0600 key
// file in the data directory. Sealed values keep their columns; only the content changes.

#include <filesystem>
#include <memory>
#include <mutex>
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
  // Like open, but when a Secret Service may answer (a session bus is there) the key is looked
  // up only when first needed or when resolve() runs, so start-up does not wait for the keyring
  // before its window shows. Without a session bus this is open().
  static Result<std::shared_ptr<SecretStore>> open_deferred(const std::filesystem::path& data_dir);
  // Looks the deferred key up now (a no-op when it is known). Safe from any thread; every use of
  // the store waits for the one lookup.
  void resolve() const;
  // For tests: a store with a given 32-byte key.
  static std::shared_ptr<SecretStore> with_key(std::string key32);

  // "v1:" + base64 of nonce, ciphertext and tag.
  std::string seal(std::string_view plaintext) const;
  // Opens a sealed value. A value without the prefix is returned unchanged (rows written by
  // hand or fixtures); a prefixed value that does not authenticate is an error.
  Result<std::string> open_sealed(std::string_view stored) const;
  std::optional<std::string> open_optional(const std::optional<std::string>& stored) const;
  static bool is_sealed(std::string_view stored);

  Backend backend() const {
    resolve();
    return backend_;
  }

 private:
  SecretStore(std::string key, Backend backend) : key_(std::move(key)), backend_(backend) {}
  explicit SecretStore(std::filesystem::path deferred_dir)
      : backend_(Backend::KeyFile), deferred_dir_(std::move(deferred_dir)) {}
  const std::string& key() const {
    resolve();
    return key_;
  }
  mutable std::string key_;
  mutable Backend backend_;
  std::filesystem::path deferred_dir_;  // empty: the key was found at open
  mutable std::once_flag resolved_;
};

}  // namespace torv::secrets
