#pragma once
// A fresh folder under the system temp directory, removed when the object goes away.

#include <filesystem>
#include <string>
#include <vector>

namespace torv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

// Runs a program with extra environment (NAME=value entries; "NAME" alone unsets it),
// capturing its output. Used by tests that check the real binaries.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env_changes, int timeout_seconds = 60);

// Path of a binary built in this build tree.
std::filesystem::path built_binary(const std::string& name);

}  // namespace torv::testing
