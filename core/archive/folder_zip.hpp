#pragma once
// Whole folders as zips: packing a folder into a zip and unpacking a zip into a folder, and the
// SHA-256 of a file. Blocking file work; failures are Instance errors, worded with the caller's
// texts where they name what is packed or unpacked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace torv::archive {

struct PackedZip {
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

// Bytes unzip_to_folder writes at most, whatever the archive claims (a zip bomb stops here).
inline constexpr std::uint64_t kDefaultUnzipLimitBytes = 64ULL << 30;

// What a packed folder leaves out and what it stores rather than deflates. `skip_top` sees the
// names directly inside the root (folders and files), `skip_file` the name of every file at any
// depth, `stored` the entry name ("/"-separated). An empty rule says no.
struct FolderPackRules {
  std::function<bool(const std::string& name)> skip_top;
  std::function<bool(const std::string& name)> skip_file;
  std::function<bool(const std::string& entry)> stored;
};

// The caller's words for a packing that fails; "{}" takes the system's or the writer's text.
struct FolderPackTexts {
  const char* create;      // the zip could not be created
  const char* non_utf8;    // a path below the root is no UTF-8 (no "{}")
  const char* read_entry;  // a file could not be read
  const char* finish;      // the zip could not be finished
  const char* stat;        // the finished zip could not be looked at
};

// A file of a folder as a packing sees it.
struct FolderFile {
  std::string name;  // the entry name: the components below the root joined with "/"
  std::filesystem::path path;
  std::uint64_t size_bytes = 0;
  std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970
};

// The files zip_folder packs, in its order: every file under `root` but what `rules` skip (links
// followed, a folder already on the walk's path not entered again), sorted by path component by
// component.
Result<std::vector<FolderFile>> list_folder_files(const std::filesystem::path& root, const FolderPackRules& rules = {});

// One entry per file of list_folder_files. The digest is taken from the bytes as they are
// written.
Result<PackedZip> zip_folder(const std::filesystem::path& root, const std::filesystem::path& zip_path,
                             const FolderPackRules& rules, const FolderPackTexts& texts);

// The caller's words for an unpacking that fails before or outside any entry; "{}" takes the
// system's or the reader's text.
struct FolderUnzipTexts {
  const char* clear;   // the old target could not be removed
  const char* create;  // the target could not be made
  const char* open;    // the zip could not be opened
  const char* read;    // the zip could not be read as one ("damaged" when the reader says nothing)
};

// Replaces `target` with the zip's content. An entry whose name is not enclosed, or a link
// entry, fails with "Zip entry has unsafe path: {}"; entries before it stay.
Result<void> unzip_to_folder(const std::filesystem::path& zip_path, const std::filesystem::path& target,
                             const FolderUnzipTexts& texts, std::uint64_t max_bytes = kDefaultUnzipLimitBytes);

// Whether an entry name stays inside the folder it is unpacked into: no NUL, no root, drive,
// share or device prefix ("/" and "\" both separate), and ".." never climbing above the start.
bool is_enclosed_entry_name(std::string_view name);

Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace torv::archive
