/*
 * Seals text with AES-256-GCM and finds or creates the 32-byte key for it. open() reads the key
 * file first, then asks the desktop keyring, which can take over the file's key, and creates a key
 * file only when neither gave one. A deferred store holds just its directory until resolve() runs
 * that same search once. Sealing and opening reach the key through resolve(), so they wait for the
 * search to end.
 */
#include "core/secrets/secret_store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/os/fd.hpp"
#include "core/util/base64url.hpp"
#include "core/util/hex.hpp"

namespace torv::secrets {

namespace fs = std::filesystem;

namespace {

// Both the marker that is_sealed() looks for and the text open_sealed() cuts off. If it changes,
// values sealed earlier no longer match and come back as if they were plain text.
constexpr std::string_view kPrefix = "v1:";
constexpr const char* kKeyFile = "secret.key";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "dev.torv.Torv.InstallKey",
      SECRET_SCHEMA_NONE,
      {{"data_dir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// The key from the keyring, created there when missing. None when no Secret Service answers.
std::optional<std::string> keyring_key(const fs::path& data_dir, const std::optional<std::string>& file_key) {
  // Without a session bus there is no Secret Service to ask, and asking would only wait.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
  GError* err = nullptr;
  // The directory identifies the keyring entry, so it is made absolute: a relative path would name
  // the same entry from different working directories.
  std::string dir = fs::absolute(data_dir).string();
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &err, "data_dir", dir.c_str(), nullptr);
  if (err) {
    spdlog::debug("desktop keyring not available: {}", err->message);
    g_error_free(err);
    return std::nullopt;
  }
  if (found) {
    auto key = util::decode_base64(found);
    secret_password_free(found);
    if (key && key->size() == 32) return key;
  }
  // A key already in the file is reused, so values sealed while only the file was there still open
  // once the keyring holds the key.
  std::string key = file_key.value_or(util::random_bytes(32));
  std::string encoded = util::encode_base64(key);
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Torv install key", encoded.c_str(),
                                           nullptr, &err, "data_dir", dir.c_str(), nullptr);
  // A key the keyring did not accept is not returned, since the next run could not find it there;
  // open() then falls back to the key file.
  if (!ok || err) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  return key;
}

// A missing file is a success without a value, while an unreadable file or one of the wrong size
// is a failure. open() creates a key only in the first case.
Result<std::optional<std::string>> read_key_file(const fs::path& path) {
  const os::Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(CoreError::io_errno(errno));
  }
  // The buffer is larger than a key so that extra bytes show: a 33-byte file gives n = 33 and is
  // refused, where a 32-byte buffer would accept its first 32 bytes.
  std::string key(64, '\0');
  ssize_t n = ::read(fd.get(), key.data(), key.size());
  if (n != 32) return fail(CoreError::io("the install key file is damaged: " + path.string()));
  key.resize(32);
  return std::optional<std::string>(key);
}

Result<std::string> create_key_file(const fs::path& path) {
  std::string key = util::random_bytes(32);
  const os::Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (!fd.valid()) {
    if (errno == EEXIST) {  // another process created it first: use theirs
      TORV_TRY(auto existing, read_key_file(path));
      if (existing) return *existing;
    }
    return fail(CoreError::io_errno(errno));
  }
  bool ok = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::fchmod(fd.get(), 0600);
  if (!ok) return fail(CoreError::io("could not write the install key file"));
  return key;
}

}  // namespace

Result<std::shared_ptr<SecretStore>> SecretStore::open(const fs::path& data_dir, bool try_keyring) {
  fs::path file = data_dir / kKeyFile;
  TORV_TRY(auto file_key, read_key_file(file));
  if (try_keyring) {
    if (auto k = keyring_key(data_dir, file_key)) {
      return std::shared_ptr<SecretStore>(new SecretStore(std::move(*k), Backend::Keyring));
    }
  }
  if (file_key) return std::shared_ptr<SecretStore>(new SecretStore(std::move(*file_key), Backend::KeyFile));
  TORV_TRY(auto key, create_key_file(file));
  return std::shared_ptr<SecretStore>(new SecretStore(std::move(key), Backend::KeyFile));
}

Result<std::shared_ptr<SecretStore>> SecretStore::open_deferred(const fs::path& data_dir) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return open(data_dir);
  // A key file that cannot be read fails now, as open() would.
  TORV_TRY_VOID(read_key_file(data_dir / kKeyFile));
  return std::shared_ptr<SecretStore>(new SecretStore(data_dir));
}

void SecretStore::resolve() const {
  if (deferred_dir_.empty()) return;
  std::call_once(resolved_, [this] {
    // The store returned here has an empty deferred_dir_, so its fields are already set and this
    // does not come back into call_once.
    auto found = open(deferred_dir_);
    if (found) {
      key_ = (*found)->key_;
      backend_ = (*found)->backend_;
      return;
    }
    // The key file could be read at open but neither it nor the keyring gives a key now (the
    // data directory turned unwritable): tokens sealed in this run cannot be opened by the next.
    spdlog::error("install key unavailable, using a key for this run only: {}", found.error().display());
    key_ = util::random_bytes(32);
  });
}

std::shared_ptr<SecretStore> SecretStore::with_key(std::string key32) {
  return std::shared_ptr<SecretStore>(new SecretStore(std::move(key32), Backend::KeyFile));
}

bool SecretStore::is_sealed(std::string_view stored) { return stored.starts_with(kPrefix); }

std::string SecretStore::seal(std::string_view plaintext) const {
  // A GCM nonce must not repeat under one key, so each call draws a new one. Twelve bytes is
  // OpenSSL's default GCM nonce length, so it need not be set.
  std::string nonce = util::random_bytes(12);
  std::string ct(plaintext.size(), '\0');
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key().data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                    reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  // GCM ciphertext is as long as its plaintext: five bytes of text make 12 + 5 + 16 = 33 bytes
  // before encoding. open_sealed() relies on this order.
  std::string blob = nonce + ct + std::string(reinterpret_cast<char*>(tag), 16);
  return std::string(kPrefix) + util::encode_base64(blob);
}

Result<std::string> SecretStore::open_sealed(std::string_view stored) const {
  if (!is_sealed(stored)) return std::string(stored);
  auto blob = util::decode_base64(stored.substr(kPrefix.size()));
  // 28 is nonce plus tag, so a blob of exactly 28 bytes is a sealed empty text and is accepted.
  if (!blob || blob->size() < 28) return fail(CoreError::io("a stored secret is damaged"));
  std::string_view b(*blob);
  std::string_view nonce = b.substr(0, 12), ct = b.substr(12, b.size() - 28), tag = b.substr(b.size() - 16);
  std::string pt(ct.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key().data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(pt.data()), &len,
                    reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size()));
  // The tag must be set before the final call, which compares it. Until that call returns 1 the
  // bytes in pt are unverified, so pt is returned only after the check.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data()));
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(pt.data()) + len, &len);
  EVP_CIPHER_CTX_free(ctx);
  if (ok != 1) return fail(CoreError::io("a stored secret could not be opened with this install's key"));
  return pt;
}

// An absent value and one that cannot be opened both give none; open_sealed() is the call that
// keeps the reason.
std::optional<std::string> SecretStore::open_optional(const std::optional<std::string>& stored) const {
  if (!stored) return std::nullopt;
  auto r = open_sealed(*stored);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace torv::secrets
