/*
 * Carries out the assistant's read, list, write and edit requests inside one sandbox. Each tool
 * first resolves the caller's path, then uses stat to see what is there, does its work and reports
 * the path through relative_display. Reading and listing cap their output and set a truncated
 * flag, while writing and editing refuse oversized content and both finish in replace_file.
 * Nothing is remembered between calls, and a failure comes back as an error value, with errno
 * where a system call failed.
 */
#include "core/assistant/tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/confine.hpp"
#include "core/os/fd.hpp"
#include "core/os/files.hpp"
#include "core/util/unicode_case.hpp"
#include "core/util/utf8.hpp"

namespace torv::assistant {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotARegularFile = "not a regular file";

// Continuation bytes have the bit form 10xxxxxx: 0xA9 masks to 0x80 and matches, while the lead
// byte 0xC3 masks to 0xC0 and does not.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The range a lead byte allows for the byte after it (overlong forms and surrogates excluded).
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    // A second byte of 0x90 after F4 would already encode a value past U+10FFFF, the last Unicode
    // code point.
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Gives the full length a lead byte promises, or 0 for ASCII, continuation bytes and bytes that
// can never start a character (C0, C1, F5 and up). incomplete_utf8_tail relies on that 0 to treat
// them as nothing to cut.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Closes the directory stream on every return path of list_directory, including the error returns
// inside its loop.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

// Reads at most `limit` bytes from the start of the file.
std::expected<std::string, int> read_prefix(const OpenFile& file, std::size_t limit) {
  std::string data(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    // One pread may deliver less than asked, so the loop continues from the bytes already held.
    // The explicit offset keeps the read independent of the descriptor's file position.
    ssize_t n = ::pread(file.fd(), data.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the same range is asked for
      // again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

// Replaces a file through a temporary beside it, keeping the permission bits of the file it
// replaces. A write that fails part-way (a full disk) leaves the old content whole, and a hard
// link that reaches outside the root is replaced rather than written through.
std::expected<void, int> replace_file(const fs::path& target, std::string_view content, std::optional<unsigned> mode) {
  os::AtomicWriteOptions options;
  options.mode = mode.value_or(0666);
  // Only a mode taken from an existing file is asked for exactly; a new file starts from the
  // general 0666.
  options.exact_mode = mode.has_value();
  options.sync_folder = false;
  return os::write_file_atomically(target, content, options);
}

// Pairs an entry with its lower-case sort key, so the key is computed once per entry and not at
// each comparison.
struct Named {
  DirectoryEntry entry;
  std::string key;
};

// One entry of a listing from its enumeration record; the type comes from the entry itself,
// links not followed.
std::expected<DirectoryEntry, int> describe_entry(int dir_fd, const struct dirent& d) {
  DirectoryEntry entry;
  entry.name = util::utf8_lossy(d.d_name);
  struct stat st {};
  if (d.d_type == DT_DIR) {
    entry.is_dir = true;
    return entry;
  }
  // Links, sockets, devices and the like are listed by name alone, with neither the folder flag
  // nor a size. DT_UNKNOWN goes on to fstatat because some file systems do not report a type.
  if (d.d_type != DT_REG && d.d_type != DT_UNKNOWN) return entry;
  if (::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) entry.is_dir = true;
  if (S_ISREG(st.st_mode)) entry.size = static_cast<std::uint64_t>(st.st_size);
  return entry;
}

}  // namespace

// Walks back over at most three bytes to the last lead byte and compares the length it promises
// with the k bytes present. For a tail of E2 82, k is 2 and the promised length 3, so the answer
// is 2; for a complete C3 A9 the length equals k and the answer is 0.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    auto c = static_cast<unsigned char>(bytes[n - k]);
    if (is_continuation(c)) continue;
    const std::size_t len = sequence_length(c);
    if (len <= k) return 0;
    // With two or more bytes present the second one can be checked too. A pair such as E0 80 can
    // never become a valid character, so it is not reported as merely cut short and stays in the
    // text for validation to reject.
    if (k >= 2) {
      auto [lo, hi] = second_byte_range(c);
      auto second = static_cast<unsigned char>(bytes[n - k + 1]);
      if (second < lo || second > hi) return 0;
    }
    return k;
  }
  // Three continuation bytes in a row are either the end of a complete four-byte character or
  // malformed; neither is an unfinished start.
  return 0;
}

ToolResult<ReadFileResult> read_file(const Sandbox& sandbox, std::string_view path) {
  auto target = resolve_sandbox_path(sandbox, path);
  if (!target) return std::unexpected(target.error());
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) return std::unexpected(OzzleToolError::io(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(OzzleToolError::is_directory(relative_display(sandbox, *target)));
  auto file = open_resolved_file(*target);
  if (!file) {
    if (file.error().not_regular) return std::unexpected(OzzleToolError::io(kNotARegularFile));
    return std::unexpected(OzzleToolError::io(file.error().err));
  }
  // One byte past the limit tells a longer file even when its size reads as 0 (/proc files).
  auto bytes = read_prefix(*file, MAX_READ_BYTES + 1);
  if (!bytes) return std::unexpected(OzzleToolError::io(bytes.error()));
  const bool truncated = bytes->size() > MAX_READ_BYTES || file->size() > MAX_READ_BYTES;
  if (bytes->size() > MAX_READ_BYTES) bytes->resize(MAX_READ_BYTES);
  // Only a cut file is trimmed. If the file itself ends in half a character, the bytes stay and
  // the UTF-8 check below rejects it. A cut after a lone C3 at byte 102400 yields 102399 bytes,
  // which bytes_read then reports.
  if (truncated) bytes->resize(bytes->size() - incomplete_utf8_tail(*bytes));
  if (!util::is_valid_utf8(*bytes))
    return std::unexpected(OzzleToolError::not_utf8(relative_display(sandbox, *target)));
  ReadFileResult out;
  out.path = relative_display(sandbox, *target);
  out.bytes_read = bytes->size();
  out.content = std::move(*bytes);
  out.truncated = truncated;
  return out;
}

ToolResult<ListDirectoryResult> list_directory(const Sandbox& sandbox, std::string_view path) {
  auto target = resolve_sandbox_path(sandbox, path);
  if (!target) return std::unexpected(target.error());
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) return std::unexpected(OzzleToolError::io(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(OzzleToolError::not_directory(relative_display(sandbox, *target)));
  // O_NOFOLLOW and O_DIRECTORY make the open fail if the last component has become a link or a
  // non-folder since the stat above.
  os::Fd fd{::open(target->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd.valid()) return std::unexpected(OzzleToolError::io(errno));
  DirCloser dir{::fdopendir(fd.get())};
  if (!dir.dir) return std::unexpected(OzzleToolError::io(errno));
  // The stream owns the descriptor from here on.
  const int dir_fd = fd.release();
  std::vector<Named> taken;
  std::uint64_t total = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because calls made for the previous entry may have set it.
    errno = 0;
    const struct dirent* d = ::readdir(dir.dir);
    if (!d) {
      if (errno != 0) return std::unexpected(OzzleToolError::io(errno));
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    ++total;
    // Past the limit entries are still counted but no longer examined: with 620 entries, 500 are
    // returned, total is 620 and truncated is true.
    if (taken.size() >= MAX_LIST_ENTRIES) continue;
    auto entry = describe_entry(dir_fd, *d);
    if (!entry) return std::unexpected(OzzleToolError::io(entry.error()));
    std::string key = util::unicode_lower(entry->name);
    taken.push_back(Named{std::move(*entry), std::move(key)});
  }
  // The stable sort keeps enumeration order for names whose lower-case keys are equal, such as "A"
  // and "a".
  std::stable_sort(taken.begin(), taken.end(), [](const Named& a, const Named& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  ListDirectoryResult out;
  out.path = relative_display(sandbox, *target);
  out.entries.reserve(taken.size());
  for (auto& n : taken) out.entries.push_back(std::move(n.entry));
  out.total = total;
  out.truncated = total > out.entries.size();
  return out;
}

ToolResult<WriteFileResult> write_file(const Sandbox& sandbox, std::string_view path, std::string_view content) {
  if (content.size() > MAX_WRITE_BYTES)
    return std::unexpected(OzzleToolError::payload_too_large(content.size(), MAX_WRITE_BYTES));
  auto target = resolve_write_target(sandbox, path);
  if (!target) return std::unexpected(target.error());
  struct stat lst {};
  // lstat looks at the name itself, so a target that is a link is refused wherever it points, even
  // when dangling.
  if (::lstat(target->c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    return std::unexpected(OzzleToolError(SandboxError::escapes()));
  struct stat st {};
  const bool created = ::stat(target->c_str(), &st) != 0;
  std::optional<unsigned> keep_mode;
  if (!created) {
    std::error_code ec;
    fs::path real = fs::canonical(*target, ec);
    if (ec) return std::unexpected(OzzleToolError::io(ec.value()));
    // The canonical path has every link resolved, so this tests where the existing file really
    // lies before it is replaced.
    if (!os::lies_within(sandbox.root, real)) return std::unexpected(OzzleToolError(SandboxError::escapes()));
    if (S_ISDIR(st.st_mode)) return std::unexpected(OzzleToolError::is_directory(relative_display(sandbox, *target)));
    keep_mode = st.st_mode & 07777;
  }
  if (auto w = replace_file(*target, content, keep_mode); !w) return std::unexpected(OzzleToolError::io(w.error()));
  return WriteFileResult{relative_display(sandbox, *target), content.size(), created};
}

// Loads the whole file, requires exactly one match and rewrites the file with that match swapped.
// The checks come before the write, so a refused edit leaves the file untouched.
ToolResult<EditFileResult> edit_file(const Sandbox& sandbox, std::string_view path, std::string_view old_str,
                                     std::string_view new_str) {
  auto target = resolve_sandbox_path(sandbox, path);
  if (!target) return std::unexpected(target.error());
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) return std::unexpected(OzzleToolError::io(errno));
  const std::string shown = relative_display(sandbox, *target);
  if (S_ISDIR(st.st_mode)) return std::unexpected(OzzleToolError::is_directory(shown));
  auto file = open_resolved_file(*target);
  if (!file) return std::unexpected(OzzleToolError::not_utf8(shown));
  auto text = read_all(*file);
  if (!text || !util::is_valid_utf8(*text)) return std::unexpected(OzzleToolError::not_utf8(shown));

  std::uint64_t count = 0;
  std::size_t first = std::string::npos;
  if (old_str.empty()) {
    // An empty text occurs at every character boundary.
    count = 1;
    for (char c : *text)
      if (!is_continuation(static_cast<unsigned char>(c))) ++count;
    // An empty old_str gets past the count check only in an empty file, where count is 1 and
    // new_str becomes the whole content. Any character in the file adds another boundary and makes
    // the edit ambiguous.
    first = 0;
  } else {
    // The search resumes after each match, so overlapping ones are not counted: "aa" occurs once
    // in "aaa" and twice in "aaaa".
    for (std::size_t at = text->find(old_str); at != std::string::npos; at = text->find(old_str, at + old_str.size())) {
      if (count++ == 0) first = at;
    }
  }
  if (count == 0) return std::unexpected(OzzleToolError::old_str_not_found());
  if (count > 1) return std::unexpected(OzzleToolError::old_str_ambiguous(count));
  std::string updated;
  // The subtraction cannot wrap below zero, because a match was found and old_str is therefore no
  // longer than the text.
  updated.reserve(text->size() - old_str.size() + new_str.size());
  updated.append(*text, 0, first).append(new_str).append(*text, first + old_str.size());
  // The limit applies to the whole resulting file, not to new_str alone, and bytes_written below
  // reports that same size.
  if (updated.size() > MAX_WRITE_BYTES)
    return std::unexpected(OzzleToolError::payload_too_large(updated.size(), MAX_WRITE_BYTES));
  if (auto w = replace_file(*target, updated, file->mode()); !w) return std::unexpected(OzzleToolError::io(w.error()));
  return EditFileResult{shown, updated.size(), 1};
}

}  // namespace torv::assistant
