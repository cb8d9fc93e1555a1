#pragma once
// The assistant's file tools. Each is a plain blocking function on a Sandbox: it touches the
// file system only through paths the sandbox resolved and answers its result record or an
// OzzleToolError. Results are written as JSON with their keys in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/records.hpp"
#include "core/assistant/sandbox.hpp"
#include "core/json/read.hpp"

namespace torv::assistant {

inline constexpr std::uint64_t MAX_READ_BYTES = 102'400;
inline constexpr std::uint64_t MAX_WRITE_BYTES = 524'288;
inline constexpr std::size_t MAX_LIST_ENTRIES = 500;

struct ReadFileResult {
  std::string path;
  std::string content;
  std::uint64_t bytes_read = 0;
  bool truncated = false;
};
TORV_JSON_RECORD(ReadFileResult, path, content, bytes_read, truncated)

struct ListDirectoryResult {
  std::string path;
  std::vector<DirectoryEntry> entries;
  std::uint64_t total = 0;
  bool truncated = false;
};
TORV_JSON_RECORD(ListDirectoryResult, path, entries, total, truncated)

struct WriteFileResult {
  std::string path;
  std::uint64_t bytes_written = 0;
  bool created = false;
};
TORV_JSON_RECORD(WriteFileResult, path, bytes_written, created)

struct EditFileResult {
  std::string path;
  std::uint64_t bytes_written = 0;
  std::uint64_t replacements = 0;
};
TORV_JSON_RECORD(EditFileResult, path, bytes_written, replacements)

// The first MAX_READ_BYTES of a file, cut back to a whole character.
ToolResult<ReadFileResult> read_file(const Sandbox& sandbox, std::string_view path);
// Up to MAX_LIST_ENTRIES entries of a folder (the first ones enumerated), folders first, then
// by the names' full Unicode lower-case form; `total` counts them all.
ToolResult<ListDirectoryResult> list_directory(const Sandbox& sandbox, std::string_view path);
// Creates or replaces a file; the parent folder must exist. The new content goes to a
// temporary file beside the target that is renamed into place.
ToolResult<WriteFileResult> write_file(const Sandbox& sandbox, std::string_view path, std::string_view content);
// Replaces the one occurrence of `old_str` with `new_str`.
ToolResult<EditFileResult> edit_file(const Sandbox& sandbox, std::string_view path, std::string_view old_str,
                                     std::string_view new_str);

// How many bytes at the end of `bytes` are the correct start of a multi-byte UTF-8 character
// whose remaining bytes are missing (0 to 3).
std::size_t incomplete_utf8_tail(std::string_view bytes);

}  // namespace torv::assistant
