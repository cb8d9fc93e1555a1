#pragma once
// Writes small ZIP or tar.gz archives for tests, including hostile entries.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace torv::testing {

struct ArchiveEntry {
  std::string path;
  std::string content;
  unsigned mode = 0644;
  std::string symlink_target;  // non-empty: a symbolic link entry
};

// format: "zip" or "tar.gz".
void write_archive(const std::filesystem::path& out, const std::string& format,
                   const std::vector<ArchiveEntry>& entries);

// A stored ZIP whose entries carry the "name is UTF-8" flag whatever bytes the names are (the
// writer above only sets it for names that are UTF-8).
std::string utf8_flagged_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace torv::testing
