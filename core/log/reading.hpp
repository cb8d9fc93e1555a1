#pragma once
// Reading one log file for display: strict UTF-8, optionally only its last lines, redacted.
// Files are streamed, so a limited read holds only the kept lines in memory.
//
// Paths from the page or a local API caller are confined first (`resolve_log_file`): only
// regular files whose resolved location lies directly in a log or crash-report folder of a
// profile or an instance are read.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log/crash_summary.hpp"

namespace torv::state {
class Database;
}

namespace torv::log {

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kNotALogFile = "Not a log or crash-report file of a profile or instance: {}";

// Keeps the last lines of a text fed in pieces. A line ends at LF (a CR right before it belongs
// to the terminator); an unterminated last line counts, a final terminator starts no new line.
class LineTail {
 public:
  explicit LineTail(std::optional<std::uint64_t> max_lines) : max_(max_lines) {}
  void feed(std::string_view piece);
  // With no limit, or at most `max_lines` lines: the text exactly as fed. With more: the last
  // `max_lines` lines without their terminators, joined by single LFs.
  std::string finish();

 private:
  void push_line(std::string line);
  std::optional<std::uint64_t> max_;
  std::string whole_;  // used when there is no limit
  std::string current_;
  std::deque<std::string> kept_;  // with their terminators
  std::uint64_t total_ = 0;
};

// The text of `text` after the line rule above (one piece).
std::string keep_last_lines(std::string_view text, std::optional<std::uint64_t> max_lines);

// Reads the file (any path, unchanged) as strict UTF-8 and keeps its last lines; not redacted.
// Failures: "IO error: <system message>", or the Io kind with "stream did not contain valid
// UTF-8".
Result<std::string> read_log_text(const std::filesystem::path& path, std::optional<std::uint64_t> max_lines);

// read_log_text, then the result redacted with censor_log_line as one piece.
Result<std::string> read_log_tail(const std::filesystem::path& path, std::optional<std::uint64_t> max_lines);

// The resolved form of `requested` when it names a regular file (symbolic links followed)
// directly inside one of `folders` (resolved paths); else the Io kind with kNotALogFile. A
// missing file inside such a folder fails with the system's message.
Result<std::filesystem::path> resolve_log_file(std::string_view requested,
                                               std::span<const std::filesystem::path> folders);

// The product paths of the log commands and routes: confine the caller's path to the known
// log folders (see known_log_folders), then read. The database lock is held only while the
// folders are looked up.
Result<std::string> read_known_log_tail(state::Database& db, const std::filesystem::path& data_dir,
                                        std::string_view path, std::optional<std::uint64_t> max_lines);
// Reads a known crash report whole (not redacted) and summarises it.
Result<CrashSummary> read_known_crash_summary(state::Database& db, const std::filesystem::path& data_dir,
                                              std::string_view path);

}  // namespace torv::log
