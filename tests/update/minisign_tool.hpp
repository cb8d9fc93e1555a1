#pragma once
// Key pairs and signatures made with Debian's `minisign` tool, the way a release is signed.

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace torv::testing {

class MinisignTool {
 public:
  // Whether the tool is installed (tests skip without it).
  static bool available();
  // A fresh password-less key pair in its own folder.
  MinisignTool();
  // Base64 of the public-key file, as the launcher is configured with it.
  std::string public_key() const;
  // Base64 of the signature file of `file`, prehashed ("ED") unless `legacy` ("Ed").
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;

 private:
  TempDir dir_;
};

}  // namespace torv::testing
