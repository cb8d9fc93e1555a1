/*
 * Runs the minisign program for a test that needs real keys and signatures, and returns the files
 * it writes in base64. The constructor makes the key pair that sign() and public_key() read later,
 * and a non-zero exit from the tool becomes an exception.
 */
#include "tests/update/minisign_tool.hpp"

#include <stdexcept>

#include "core/util/base64url.hpp"

namespace torv::testing {

namespace {
const char* kTool = "/usr/bin/minisign";
}

bool MinisignTool::available() { return std::filesystem::exists(kTool); }

MinisignTool::MinisignTool() {
  auto r = run_program(kTool, {"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}, {});
  if (r.exit_code != 0) throw std::runtime_error("minisign -G failed: " + r.err);
}

std::string MinisignTool::public_key() const { return util::encode_base64(read_file(dir_ / "key.pub")); }

std::string MinisignTool::sign(const std::filesystem::path& file, bool legacy) const {
  const auto sig = dir_ / "out.minisig";
  std::vector<std::string> args = {"-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x", sig.string()};
  // Inserted right after "-S", so the command line begins "-S -l -s".
  if (legacy) args.insert(args.begin() + 1, "-l");
  auto r = run_program(kTool, args, {});
  if (r.exit_code != 0) throw std::runtime_error("minisign -S failed: " + r.err);
  // A later call writes to the same path, so the text is read before returning.
  return util::encode_base64(read_file(sig));
}

}  // namespace torv::testing
