#pragma once
// Safe extraction of ZIP and tar archives (any compression libarchive reads). Entries that
// would land outside the destination are refused: absolute paths, "..", and links whose
// target leaves the destination. Content past the size limit is refused too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace torv::archive {

struct ExtractOptions {
  // Components dropped from the front of every entry path (1 for archives with one top folder).
  int strip_components = 0;
  // Decides per entry (its path inside the archive, after stripping); false skips it.
  std::function<bool(const std::string& path)> include;
  // Symbolic links inside the destination are kept; when false every link entry is refused.
  bool allow_internal_links = false;
  // Upper bound of the total extracted bytes.
  std::uint64_t max_total_bytes = 4ULL << 30;
  // Keeps the permission bits of the entries (executables stay executable); else 0644/0755.
  bool keep_permissions = true;
};

struct ExtractStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Extracts `archive_path` into `dest` (created when missing). Failures are Instance errors
// naming the entry; what was written before the failure stays for the caller to remove.
Result<ExtractStats> extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                     const ExtractOptions& options = {});

// The normalised relative form of an entry path, or none when it is absolute or climbs out.
std::optional<std::filesystem::path> safe_relative_path(const std::string& entry_path);

}  // namespace torv::archive
