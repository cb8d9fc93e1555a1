#pragma once
// Safe extraction of ZIP and tar archives (any compression libarchive reads): the one extractor
// of the program (Java runtimes, native libraries). Entries that would land outside the
// destination are refused: absolute paths, "..", links whose target leaves the destination,
// and any entry whose folder, once the links already unpacked are followed, is not inside it.
// Content past the size limits is refused too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace torv::archive {

struct ExtractOptions {
  // Components dropped from the front of every entry path (1 for archives with one top folder).
  int strip_components = 0;
  // Entries whose name (after stripping, '\' read as '/') starts with one of these are skipped
  // before any other check.
  std::vector<std::string> exclude_prefixes;
  // Decides per entry (its path inside the archive, after stripping); false skips it.
  std::function<bool(const std::string& path)> include;
  // Every file lands directly in the destination under its file name; folders are not made,
  // and names whose last component is not a plain file name are skipped.
  bool flatten = false;
  // Symbolic links inside the destination are kept; when false every link entry is refused.
  bool allow_internal_links = false;
  // Upper bound of the total extracted bytes.
  std::uint64_t max_total_bytes = 4ULL << 30;
  // Upper bound of one entry's bytes.
  std::uint64_t max_entry_bytes = UINT64_MAX;
  // Keeps the permission bits of the entries (executables stay executable); else 0644/0755.
  bool keep_permissions = true;
  // Creates the destination when missing (and removes it again when the extraction fails);
  // when false a missing destination fails at the first file.
  bool create_destination = true;
  // Reads ZIP archives only (a jar); else ZIP and tar.
  bool zip_only = false;
  // When set, decides alone whether an entry name is safe (false refuses it as ClimbsOut);
  // inner ".." components of an accepted name are then resolved ("a/../b" lands at "b").
  std::function<bool(const std::string& name)> enclosed;
};

struct ExtractStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Why an extraction stopped; callers word it for their users.
struct ExtractFailure {
  enum class Kind {
    OpenFile,       // the archive file could not be opened (`error`)
    OpenArchive,    // libarchive refused it (`cause`)
    ReadHeader,     // the next entry could not be read (`cause`)
    AbsoluteName,   // an absolute entry name
    ClimbsOut,      // ".." in the entry name, or nothing left of it
    Link,           // a link entry while links are not allowed, or a hard link
    Escapes,        // a link target or the entry's folder leaves the destination
    EntryTooLarge,  // one entry past max_entry_bytes
    TotalTooLarge,  // all entries past max_total_bytes
    CreateFolder,   // a folder could not be made (`error`)
    CreateFile,     // the output file could not be created (`error`)
    CreateLink,     // the link could not be created (`error`)
    ReadData,       // the entry's data could not be read (`cause`)
    WriteFile,      // the output file could not be written or closed (`error`)
  };
  Kind kind;
  std::string entry;               // the entry name as stored in the archive
  std::filesystem::path relative;  // the entry's path below the destination, when known
  std::filesystem::path output;    // the file written, when known
  std::string cause;               // libarchive's text; empty when it gave none
  int error = 0;                   // errno where the system refused
  std::uint64_t index = 0;         // 0-based position of the entry in the archive
};

// Extracts `archive_path` into `dest`. Failures are described for the caller to word.
std::expected<ExtractStats, ExtractFailure> extract(const std::filesystem::path& archive_path,
                                                    const std::filesystem::path& dest, const ExtractOptions& options);

// Extracts `archive_path` into `dest` (created when missing). Failures are Instance errors
// naming the entry. A destination this call created is removed again on failure; what was
// written into an existing one stays for the caller to remove.
Result<ExtractStats> extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                     const ExtractOptions& options = {});

}  // namespace torv::archive
