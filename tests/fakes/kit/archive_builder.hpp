#pragma once
// Writes small ZIP or tar.gz archives for tests, including hostile entries.

#include <filesystem>
#include <string>
#include <vector>

namespace torv::testing {

struct ArchiveEntry {
  std::string path;
  std::string content;
  unsigned mode = 0644;
  std::string symlink_target;  // non-empty: a symbolic link entry
};

// format: "zip" or "tar.gz".
void write_archive(const std::filesystem::path& out, const std::string& format, const std::vector<ArchiveEntry>& entries);

}  // namespace torv::testing
