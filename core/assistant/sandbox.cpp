/*
 * Turns a path the assistant gives into a real path under the sandbox root, and opens and reads
 * files. The spelling is judged first (a leading '/', ".." words, NUL bytes); then the file system
 * resolves links and the result is compared with the root, because a harmless spelling can still
 * pass through a link that leads out. A call opens the root, resolves against it, then opens and
 * reads through the descriptor. Failures travel as values whose display texts are made here.
 */
#include "core/assistant/sandbox.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/os/confine.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv::assistant {

namespace fs = std::filesystem;

namespace {

// The words of a relative path, with empty and "." words dropped (they name nothing).
std::vector<std::string_view> words_of(std::string_view path) {
  // The views point into `path`, so its text must outlive the result. "a//./b/" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view word = path.substr(0, slash);
    if (!word.empty() && word != ".") out.push_back(word);
    // Must come before the cut below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Only the ".." words, not os/confine's words_stay_below: an absolute path and an empty one
// each have their own answer here, and "\" is an ordinary byte.
bool has_dotdot_word(std::string_view path) {
  // Whole words are compared, so "a/..b" passes while "a/../b" is refused even though it stays
  // inside by its spelling.
  while (true) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// The components of `path` after the root's, joined with '/'; empty for the root itself.
std::string words_after_root(const Sandbox& sandbox, const fs::path& path) {
  // Skips as many components as the root has without comparing them. The path must already be
  // known to lie under the root, or `p` could run past its end.
  auto r = sandbox.root.begin();
  auto p = path.begin();
  for (; r != sandbox.root.end(); ++r, ++p) {
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += p->native();
  }
  return out;
}

// Canonicalises a candidate under the root: NotFound (with `as_given`) when something on the
// way does not exist, Io for other failures, Escapes when it lands outside the root.
std::expected<fs::path, SandboxError> canonical_under_root(const Sandbox& sandbox, const fs::path& candidate,
                                                           const std::string& as_given) {
  std::error_code ec;
  fs::path real = fs::canonical(candidate, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::unexpected(SandboxError::not_found(as_given));
    return std::unexpected(SandboxError::io(ec.value()));
  }
  // Tested only after links are resolved, so a link inside the root that points elsewhere is
  // caught here.
  if (!os::lies_within(sandbox.root, real)) return std::unexpected(SandboxError::escapes());
  return real;
}

}  // namespace

SandboxError SandboxError::io(int err) { return {Kind::Io, util::os_error_text(err)}; }

std::string SandboxError::display() const {
  switch (kind_) {
    case Kind::RootInvalid:
      return "sandbox root does not exist or is not a directory";
    case Kind::AbsolutePath:
      return "absolute paths are not allowed; use a path relative to the sandbox root";
    case Kind::Escapes:
      return "path escapes the sandbox root";
    case Kind::NotFound:
      return "path does not exist: " + text_;
    case Kind::Io:
      return "io: " + text_;
  }
  return {};
}

OzzleToolError OzzleToolError::payload_too_large(std::uint64_t size, std::uint64_t max) {
  // A size of 12 with a max of 10 is stored as "12 bytes (max 10)"; display() adds the words
  // before it.
  return {Kind::PayloadTooLarge, fmt::format("{} bytes (max {})", size, max)};
}
OzzleToolError OzzleToolError::old_str_ambiguous(std::uint64_t count) {
  return {Kind::OldStrAmbiguous, std::to_string(count)};
}
OzzleToolError OzzleToolError::io(int err) { return {Kind::Io, util::os_error_text(err)}; }

std::string OzzleToolError::display() const {
  switch (kind_) {
    case Kind::Sandbox:
      // The one kind that uses `sandbox_`; in the others it holds a filler value.
      return sandbox_.display();
    case Kind::NotUtf8:
      return "file is not valid UTF-8 text: " + text_;
    case Kind::IsDirectory:
      return "expected a file, found a directory: " + text_;
    case Kind::NotDirectory:
      return "expected a directory, found a file: " + text_;
    case Kind::InvalidGlob:
      return "invalid glob pattern: " + text_;
    case Kind::InvalidRegex:
      return "invalid regex: " + text_;
    case Kind::PayloadTooLarge:
      return "write payload too large: " + text_;
    case Kind::OldStrNotFound:
      return "old_str not found in file (0 matches)";
    case Kind::OldStrAmbiguous:
      return "old_str matched " + text_ + " times \u2014 refusing ambiguous edit";
    case Kind::Io:
      return "io: " + text_;
  }
  return {};
}

std::expected<Sandbox, SandboxError> open_sandbox(std::string_view working_directory) {
  // A NUL would cut the name short in the system call, making "/srv/a\0b" open "/srv/a" as the
  // root.
  if (working_directory.empty() || working_directory.find('\0') != std::string_view::npos)
    return std::unexpected(SandboxError::root_invalid());
  std::error_code ec;
  fs::path root = fs::canonical(fs::path(working_directory), ec);
  if (ec) return std::unexpected(SandboxError::root_invalid());
  struct stat st {};
  // canonical() accepts a plain file too, so the folder test is separate.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(SandboxError::root_invalid());
  return Sandbox{std::move(root)};
}

std::expected<fs::path, SandboxError> resolve_sandbox_path(const Sandbox& sandbox, std::string_view path) {
  // Joining with `/` lets an absolute right side replace the left, so the root would drop out of
  // the candidate.
  if (path.starts_with('/')) return std::unexpected(SandboxError::absolute_path());
  if (has_dotdot_word(path)) return std::unexpected(SandboxError::escapes());
  // A NUL would end the name the system sees early and act on the text before it.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(SandboxError::not_found(std::string(path)));
  fs::path candidate = (path.empty() || path == ".") ? sandbox.root : sandbox.root / fs::path(path);
  return canonical_under_root(sandbox, candidate, std::string(path));
}

std::expected<fs::path, SandboxError> resolve_write_target(const Sandbox& sandbox, std::string_view path) {
  if (path.starts_with('/')) return std::unexpected(SandboxError::absolute_path());
  if (has_dotdot_word(path)) return std::unexpected(SandboxError::escapes());
  auto words = words_of(path);
  // "", "." and "./" name the root itself, which cannot be a file to write.
  if (words.empty()) return std::unexpected(SandboxError::escapes());
  if (path.find('\0') != std::string_view::npos) return std::unexpected(SandboxError::not_found(std::string(path)));
  fs::path parent = sandbox.root;
  std::string parent_words;
  // Stops before the last word: "a/./b/c.txt" gives the parent "a/b", and "c.txt" alone leaves the
  // root.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    parent /= fs::path(words[i]);
    if (!parent_words.empty()) parent_words += '/';
    parent_words += words[i];
  }
  // The parent must exist already. If it does not, the error names the parent's words, not the
  // whole path.
  auto real_parent = canonical_under_root(sandbox, parent, parent_words);
  if (!real_parent) return std::unexpected(real_parent.error());
  // The last word cannot be "." or "..", as both were ruled out above, so the join stays directly
  // in the parent.
  return *real_parent / fs::path(words.back());
}

std::string relative_display(const Sandbox& sandbox, const fs::path& path) {
  // Must precede words_after_root, which relies on the path lying under the root.
  if (!os::lies_within(sandbox.root, path)) return util::utf8_lossy(path.native());
  std::string rel = words_after_root(sandbox, path);
  if (rel.empty()) return ".";
  return util::utf8_lossy(rel);
}

struct OpenFileAccess {
  static void set(OpenFile& f, const struct stat& st) {
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    // Drops the file type bits: 0100644 becomes 0644.
    f.mode_ = st.st_mode & 07777;
  }
};

std::expected<OpenFile, OpenRefusal> open_resolved_file(const fs::path& path) {
  return open_file_at(AT_FDCWD, path.c_str());
}

std::expected<OpenFile, OpenRefusal> open_file_at(int dir_fd, const char* name) {
  OpenFile file(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd() < 0) return std::unexpected(OpenRefusal{errno, false});
  struct stat st {};
  // The descriptor is examined, not the name, so the file checked is the one later read. The errno
  // is copied before `file` closes on return.
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(OpenRefusal{errno, false});
  // No call has failed here, so `err` is 0 except for a folder; callers must look at `not_regular`
  // as well.
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenRefusal{S_ISDIR(st.st_mode) ? EISDIR : 0, true});
  OpenFileAccess::set(file, st);
  return file;
}

std::expected<std::string, int> read_all(const OpenFile& file) {
  std::string data;
  // Only a hint: the file may grow or shrink after the open, so the loop reads until pread returns
  // 0.
  data.reserve(file.size());
  char buf[64 * 1024];
  off_t at = 0;
  for (;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone, so a second call
    // starts from the beginning again.
    ssize_t n = ::pread(file.fd(), buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return data;
}

}  // namespace torv::assistant
