/*
 * Plain structs, each followed by a TORV_JSON_RECORD line that names the same fields in the same
 * order. A field added, renamed or moved in a struct must therefore be changed in both places.
 */
#pragma once
// Assistant tool records: the tools' arguments and the entries they answer with. Field order is the JSON order.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/read.hpp"

namespace torv::assistant {

struct ReadFileArgs {
  std::string path;
};
TORV_JSON_RECORD(ReadFileArgs, path)

struct ListDirectoryArgs {
  std::string path;
};
TORV_JSON_RECORD(ListDirectoryArgs, path)

struct FindFilesArgs {
  std::string pattern;
};
TORV_JSON_RECORD(FindFilesArgs, pattern)

struct GrepFilesArgs {
  std::string pattern;
  // grep_files searches the whole root when this is absent, empty or ".".
  std::optional<std::string> path;
};
TORV_JSON_RECORD(GrepFilesArgs, pattern, path)

struct WriteFileArgs {
  std::string path;
  std::string content;
};
TORV_JSON_RECORD(WriteFileArgs, path, content)

struct EditFileArgs {
  std::string path;
  std::string old_str;
  std::string new_str;
};
TORV_JSON_RECORD(EditFileArgs, path, old_str, new_str)

struct GrepMatch {
  std::string path;
  // Counted from 1, since the scanner raises its counter before it records a match.
  std::uint64_t line_number = 0;
  std::string line;
};
TORV_JSON_RECORD(GrepMatch, path, line_number, line)

struct DirectoryEntry {
  std::string name;
  bool is_dir = false;
  std::optional<std::uint64_t> size;
};
TORV_JSON_RECORD(DirectoryEntry, name, is_dir, size)

}  // namespace torv::assistant
