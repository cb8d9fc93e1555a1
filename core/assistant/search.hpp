#pragma once
// The assistant's two search tools: paths of regular files by glob, and lines of text files by
// regular expression. Both walk the tree on their own (links never followed, unreadable or
// vanished entries passed over, a depth limit) and stop as soon as their result limit is
// passed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/records.hpp"
#include "core/assistant/sandbox.hpp"
#include "core/json/read.hpp"

namespace re2 {
class RE2;
}

namespace torv::assistant {

inline constexpr std::size_t MAX_FIND_RESULTS = 500;
inline constexpr std::size_t MAX_GREP_MATCHES = 200;
inline constexpr std::uint64_t MAX_GREP_FILE_BYTES = 2'097'152;
inline constexpr int MAX_WALK_DEPTH = 12;
inline constexpr std::size_t MAX_LINE_BYTES = 400;
// Program size above which an expression is refused.
inline constexpr std::int64_t MAX_REGEX_PROGRAM_BYTES = 10'485'760;

struct FindFilesResult {
  std::string pattern;
  std::vector<std::string> matches;
  bool truncated = false;
};
TORV_JSON_RECORD(FindFilesResult, pattern, matches, truncated)

struct GrepFilesResult {
  std::string pattern;
  std::vector<GrepMatch> matches;
  bool truncated = false;
};
TORV_JSON_RECORD(GrepFilesResult, pattern, matches, truncated)

ToolResult<FindFilesResult> find_files(const Sandbox& sandbox, std::string_view pattern);
// `path` absent, empty or "." searches the whole sandbox.
ToolResult<GrepFilesResult> grep_files(const Sandbox& sandbox, std::string_view pattern,
                                       const std::optional<std::string>& path);

// A line of at most MAX_LINE_BYTES whole; a longer one cut on a character boundary at or
// before that many bytes, followed by " …".
std::string truncate_line(std::string_view line);

// ---- pieces, exposed for their tests ------------------------------------------------------

// A glob compiled for matching whole relative paths ('*' and '?' cross '/', "**" as a whole
// component spans folders, bracket sets). Matching runs in time linear in the path.
class Glob {
 public:
  // The message of a syntax error: "Pattern syntax error near position {}: {}".
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view path) const;
  Glob(Glob&&) noexcept;
  Glob& operator=(Glob&&) noexcept;
  ~Glob();

 private:
  Glob();
  std::unique_ptr<re2::RE2> re_;
};

// An expression compiled with Unicode classes and case folding; the error is the multi-line
// "regex parse error:" text, or the size-limit text.
Result<std::unique_ptr<re2::RE2>> compile_regex(std::string_view pattern);

// One entry of a walk: its path relative to the start ('/'-separated, as on disk), the folder
// descriptor it sits in, its own name there and whether it is a regular file.
struct WalkEntry {
  std::string_view relative;
  int dir_fd;
  const char* name;
  bool regular_file;
};
// Walks `start` depth first without following links, down to MAX_WALK_DEPTH levels; `visit`
// returns false to stop the walk.
void walk_tree(const std::filesystem::path& start, const std::function<bool(const WalkEntry&)>& visit);

}  // namespace torv::assistant
