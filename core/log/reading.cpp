/*
 * Streams a log file in chunks through a UTF-8 check and a line keeper, then returns the text,
 * redacts it or summarises it. The read_known_ functions first look up the known folders, then
 * confine the caller's path with resolve_log_file, and only then read the resolved path, refusing
 * a link in its last component. read_log_text and read_log_tail do no confinement and open the
 * path they are given. A failure at any step ends the read without partial text.
 */
#include "core/log/reading.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/log/censor.hpp"
#include "core/log/listing.hpp"
#include "core/os/fd.hpp"
#include "core/util/utf8.hpp"

namespace torv::log {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Checks UTF-8 across pieces: a sequence cut at the end of one piece is completed by the next.
class Utf8Stream {
 public:
  // Puts the bytes held from the last piece in front of the new one, checks up to the last
  // sequence boundary and holds the rest. If a piece ends in E2 82, both bytes wait; when the next
  // starts with AC, the full sequence E2 82 AC is checked.
  bool feed(std::string_view piece) {
    std::string_view data = piece;
    std::string joined;
    if (!carry_.empty()) {
      joined = carry_ + std::string(piece);
      data = joined;
      carry_.clear();
    }
    const std::size_t cut = complete_prefix(data);
    if (!util::is_valid_utf8(data.substr(0, cut))) return false;
    // `data` may view `joined`, which is a separate copy, so this assignment never overwrites its
    // own source.
    carry_.assign(data.substr(cut));
    return true;
  }
  // The text ended: a held partial sequence is invalid.
  bool finish() const { return carry_.empty(); }

 private:
  // Length of the prefix that ends on a sequence boundary (an incomplete final sequence of at
  // most three bytes is left out).
  static std::size_t complete_prefix(std::string_view s) {
    const std::size_t n = s.size();
    // Walks back to the last byte that is not a continuation byte and compares the length it
    // announces with the bytes present. For 41 E2 82 it stops at E2 with `back` 2 and length 3, so
    // the prefix is 1 byte long. Malformed input is not judged here: it stays in the prefix, where
    // is_valid_utf8 rejects it.
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
      const auto c = static_cast<unsigned char>(s[n - back]);
      if ((c & 0xC0) == 0x80) continue;  // continuation byte
      std::size_t len = 1;
      if ((c & 0xE0) == 0xC0)
        len = 2;
      else if ((c & 0xF0) == 0xE0)
        len = 3;
      else if ((c & 0xF8) == 0xF0)
        len = 4;
      return len > back ? n - back : n;
    }
    return n;
  }
  std::string carry_;
};

Result<std::string> read_text(const fs::path& path, std::optional<std::uint64_t> max_lines, bool no_follow) {
  // Non-blocking open so a pipe placed where a file was expected cannot hang the read.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (no_follow) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    // The confined readers pass a resolved path, so a link in last position appeared after that
    // check. open reports it as ELOOP, and the answer is the same refusal resolve_log_file gives.
    if (no_follow && errno == ELOOP) return fail(CoreError::io(fmt::format(kNotALogFile, path.native())));
    return fail(CoreError::io_errno(errno));
  }
  os::Fd closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return fail(CoreError::io_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io(fmt::format(kNotALogFile, path.native())));

  Utf8Stream utf8;
  LineTail tail(max_lines);
  std::string buf(kReadChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(errno));
    }
    if (got == 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(got));
    if (!utf8.feed(piece)) return fail(CoreError::io(kInvalidUtf8));
    tail.feed(piece);
  }
  // A file that ends in the middle of a sequence passes each feed and is caught only here.
  if (!utf8.finish()) return fail(CoreError::io(kInvalidUtf8));
  return tail.finish();
}

bool has_folder(std::span<const fs::path> folders, const fs::path& dir) {
  return std::find(folders.begin(), folders.end(), dir) != folders.end();
}

}  // namespace

// Call only when a limit is set, since max_ is dereferenced. total_ also counts lines that are
// dropped, which is how finish knows whether the text was shortened; a limit of 0 counts lines but
// keeps none.
void LineTail::push_line(std::string line) {
  ++total_;
  if (*max_ == 0) return;
  kept_.push_back(std::move(line));
  if (kept_.size() > *max_) kept_.pop_front();
}

void LineTail::feed(std::string_view piece) {
  if (!max_) {
    whole_.append(piece);
    return;
  }
  while (!piece.empty()) {
    const std::size_t lf = piece.find('\n');
    if (lf == std::string_view::npos) {
      current_.append(piece);
      return;
    }
    current_.append(piece.substr(0, lf + 1));
    push_line(std::move(current_));
    // A moved-from string has an unspecified value; clearing it guarantees that the next line
    // starts empty.
    current_.clear();
    piece.remove_prefix(lf + 1);
  }
}

std::string LineTail::finish() {
  if (!max_) return std::move(whole_);
  if (!current_.empty()) {
    push_line(std::move(current_));
    current_.clear();
  }
  std::string out;
  // For "a\r\nb\nc\n" a limit of 3 returns the text unchanged, while a limit of 2 returns "b\nc",
  // without the final LF.
  if (total_ <= *max_) {
    // Every line is held: the text exactly as it was, terminators included.
    for (const auto& line : kept_) out += line;
    return out;
  }
  bool first = true;
  for (const auto& line : kept_) {
    std::string_view body(line);
    if (!body.empty() && body.back() == '\n') {
      body.remove_suffix(1);
      if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    }
    if (!first) out += '\n';
    out.append(body);
    first = false;
  }
  return out;
}

std::string keep_last_lines(std::string_view text, std::optional<std::uint64_t> max_lines) {
  LineTail tail(max_lines);
  tail.feed(text);
  return tail.finish();
}

Result<std::string> read_log_text(const fs::path& path, std::optional<std::uint64_t> max_lines) {
  return read_text(path, max_lines, false);
}

Result<std::string> read_log_tail(const fs::path& path, std::optional<std::uint64_t> max_lines) {
  TORV_TRY(std::string text, read_log_text(path, max_lines));
  return censor_log_line(text);
}

Result<fs::path> resolve_log_file(std::string_view requested, std::span<const fs::path> folders) {
  const auto refused = [&] { return fail(CoreError::io(fmt::format(kNotALogFile, requested))); };
  // The system calls stop at a NUL byte, so a path containing one would be opened as something
  // shorter than the text that was requested.
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return refused();
  const fs::path path{std::string(requested)};
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) {
    // A file missing from a log folder answers with the system's words; anywhere else the
    // path is refused without saying whether something is there.
    std::error_code wec;
    const fs::path weak = fs::weakly_canonical(path, wec);
    if (!wec && has_folder(folders, weak.parent_path())) return fail(CoreError::io_from(ec));
    return refused();
  }
  // The parent must equal a known folder exactly, so a file in a subfolder of a log folder is
  // refused too.
  if (!has_folder(folders, resolved.parent_path())) return refused();
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused();
  return resolved;
}

Result<std::string> read_known_log_tail(state::Database& db, const fs::path& data_dir, std::string_view path,
                                        std::optional<std::uint64_t> max_lines) {
  TORV_TRY(std::vector<fs::path> folders, known_log_folders(db, data_dir));
  TORV_TRY(fs::path file, resolve_log_file(path, folders));
  TORV_TRY(std::string text, read_text(file, max_lines, true));
  return censor_log_line(text);
}

Result<CrashSummary> read_known_crash_summary(state::Database& db, const fs::path& data_dir, std::string_view path) {
  TORV_TRY(std::vector<fs::path> folders, known_log_folders(db, data_dir));
  TORV_TRY(fs::path file, resolve_log_file(path, folders));
  // Read without a line limit, since keeping only the last lines could drop the facts the summary
  // looks for.
  TORV_TRY(std::string text, read_text(file, std::nullopt, true));
  return summarize_crash_report(text);
}

}  // namespace torv::log
