#pragma once
// A fake of the release feed, over HTTPS like the real one:
//
//   GET /latest.json           the stable release document (204 while none is published)
//   GET /staging/latest.json   the staging release document (404 while none is published)
//   GET /pkg/<channel>         the package the document names (with or without a length)
//
// Packages are signed the way releases are: with a password-less key pair that Debian's
// `minisign` tool makes when the fake is built (MinisignSigner), whose public half Torv is
// pointed at through TORV_UPDATE_PUBKEY.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

// A key pair of the `minisign` tool in a private temporary folder, removed with the object.
class MinisignSigner {
 public:
  // Whether the tool is installed (tests that need it skip without it).
  static bool available();
  // Makes the key pair; throws std::runtime_error when the tool fails.
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;
  // Base64 of the public-key file, the form Torv is configured with.
  std::string public_key() const;
  // Base64 of the signature file of `bytes`: prehashed ("ED") unless `legacy` ("Ed").
  std::string sign(const std::string& bytes, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
};

struct FakeRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string package;
  // The platform entry it is listed under; empty lists it with top-level `url` and `signature`.
  std::string platform = "linux-x86_64-bin";
  // False sends the package chunked, without a Content-Length.
  bool with_length = true;
  // Set to serve this signature instead of the package's own.
  std::optional<std::string> signature;
};

class FakeReleases {
 public:
  explicit FakeReleases(FakeServer::Scheme scheme = FakeServer::Scheme::Https);
  // Stops serving before the members its handlers read are gone.
  ~FakeReleases() { server_.stop(); }
  void start();
  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }
  const MinisignSigner& signer() const { return signer_; }

  // Publishes on "stable" or "staging" (replacing what was there), or takes it down.
  void publish(const std::string& channel, FakeRelease release);
  void withdraw(const std::string& channel);

  // TORV_RELEASE_BASE_URL, TORV_UPDATE_PUBKEY and the CA that the HTTPS server needs.
  std::vector<std::pair<std::string, std::string>> env() const;

 private:
  void serve(const std::string& channel);

  FakeServer server_;
  MinisignSigner signer_;
  std::mutex mutex_;
  std::map<std::string, FakeRelease> releases_;
};

}  // namespace torv::fakes
