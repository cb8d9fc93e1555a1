#include "core/archive/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/os/confine.hpp"
#include "core/os/fd.hpp"
#include "core/util/os_error.hpp"

namespace torv::archive {

namespace fs = std::filesystem;

namespace {

using Kind = ExtractFailure::Kind;
using Outcome = std::expected<ExtractStats, ExtractFailure>;

struct ReaderCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// ZIP entries flagged UTF-8 are converted to the thread's character set. In the C locale that
// conversion crawls through long invalid names (seconds of CPU per entry); in a UTF-8 locale
// it is a copy. Only this thread's locale changes, and only while the extraction runs.
class Utf8Locale {
 public:
  Utf8Locale() : loc_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (loc_) old_ = ::uselocale(loc_);
  }
  ~Utf8Locale() {
    if (!loc_) return;
    ::uselocale(old_);
    ::freelocale(loc_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t loc_;
  locale_t old_ = static_cast<locale_t>(0);
};

std::string text_of(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "";
}

std::string strip(const std::string& path, int n) {
  std::string p = path;
  for (int i = 0; i < n; ++i) {
    auto slash = p.find('/');
    if (slash == std::string::npos) return {};
    p = p.substr(slash + 1);
  }
  return p;
}

// The folder `rel` below `root` (a resolved path), made where missing. A component that is a
// link already on disk is followed, and the place it reaches must stay inside `root`: links
// unpacked earlier cannot carry a later entry out, however they chain.
std::expected<fs::path, ExtractFailure> settle_folder(const fs::path& root, const fs::path& rel,
                                                      const ExtractFailure& about) {
  auto failure = [&](Kind kind, int err) {
    ExtractFailure f = about;
    f.kind = kind;
    f.error = err;
    return std::unexpected(std::move(f));
  };
  fs::path cur = root;
  for (const auto& part : rel) {
    fs::path next = cur / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return failure(Kind::CreateFolder, errno);
      if (::mkdir(next.c_str(), 0755) != 0) return failure(Kind::CreateFolder, errno);
      cur = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path real = fs::canonical(next, ec);
      if (ec || !os::lies_within(root, real)) return failure(Kind::Escapes, 0);
      if (!fs::is_directory(real, ec)) return failure(Kind::CreateFolder, ENOTDIR);
      cur = std::move(real);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return failure(Kind::CreateFolder, ENOTDIR);
    cur = std::move(next);
  }
  return cur;
}

// Whether a link in `folder` (resolved, inside `root`) pointing at `target` stays inside `root`:
// by the words of the target read from that folder, and by where it leads on disk now.
// (Not confine's words_stay_below: a target may climb with ".." as long as it stays below the
// destination, counted from the link's own folder.)
bool link_stays_inside(const fs::path& root, const fs::path& folder, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : folder.lexically_relative(root))
    if (part != "." && !part.empty()) ++depth;
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  std::error_code ec;
  fs::path reached = fs::weakly_canonical(folder / target, ec);
  return !ec && os::lies_within(root, reached);
}

// Clears what stands at `out` (inside the destination) so an entry can take its place; a link
// there is removed, never followed.
void clear_place(const fs::path& out) {
  struct stat st {};
  if (::lstat(out.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    ::rmdir(out.c_str());
  else
    ::unlink(out.c_str());
}

using Step = std::expected<void, ExtractFailure>;

// What one extraction works with, and what it has written so far.
struct Extraction {
  struct archive* a;
  const fs::path& dest;
  fs::path root;
  const ExtractOptions& opt;
  ExtractStats stats;
  std::vector<char> buf = std::vector<char>(1 << 16);
};

std::unexpected<ExtractFailure> refusal(const ExtractFailure& about, Kind kind, int err = 0) {
  ExtractFailure f = about;
  f.kind = kind;
  f.error = err;
  return std::unexpected(std::move(f));
}

bool excluded_by(const std::string& words, const std::vector<std::string>& prefixes) {
  bool excluded = false;
  for (const auto& prefix : prefixes)
    if (words.compare(0, prefix.size(), prefix) == 0) excluded = true;
  return excluded;
}

// The archive decides nothing about where files land: names that climb out or point
// elsewhere mark a hostile or broken archive. `words` reads "\" as "/" already; a drive prefix
// ("C:") is refused here because confine's words take it for a plain first part.
std::optional<Kind> hostile_name(const std::string& words) {
  if (!words.empty() && (words.front() == '/' || (words.size() > 1 && words[1] == ':'))) return Kind::AbsoluteName;
  if (!words.empty() && !os::words_stay_below(words)) return Kind::ClimbsOut;
  return std::nullopt;
}

// The "/"-separated name with "." dropped and ".." taking back the part before it; the caller
// has checked that it never climbs above its start. None when nothing is left.
std::optional<fs::path> resolved_relative_path(const std::string& words) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t slash = words.find('/', start);
    std::string part = words.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  fs::path out;
  for (const auto& p : parts) out /= p;
  return out;
}

// A symbolic link entry, made only where it and its target stay inside the destination.
Step make_link(const Extraction& x, struct archive_entry* entry, const fs::path& rel, ExtractFailure about) {
  const char* t = archive_entry_symlink(entry);
  std::string target = t ? t : "";
  auto folder = settle_folder(x.root, rel.parent_path(), about);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!link_stays_inside(x.root, *folder, target)) return refusal(about, Kind::Escapes);
  fs::path out = *folder / rel.filename();
  about.output = out;
  clear_place(out);
  if (::symlink(target.c_str(), out.c_str()) != 0) return refusal(about, Kind::CreateLink, errno);
  return {};
}

// Copies the entry's data into `fd`, counting it against the size limits.
Step copy_data(Extraction& x, int fd, ExtractFailure& about) {
  std::uint64_t written = 0;
  while (true) {
    la_ssize_t n = archive_read_data(x.a, x.buf.data(), x.buf.size());
    if (n == 0) break;
    if (n < 0) {
      about.cause = text_of(x.a);
      return refusal(about, Kind::ReadData);
    }
    written += static_cast<std::uint64_t>(n);
    x.stats.bytes += static_cast<std::uint64_t>(n);
    if (written > x.opt.max_entry_bytes) return refusal(about, Kind::EntryTooLarge);
    if (x.stats.bytes > x.opt.max_total_bytes) return refusal(about, Kind::TotalTooLarge);
    const char* p = x.buf.data();
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return refusal(about, Kind::WriteFile, errno);
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  return {};
}

// A regular file entry written to `out`.
Step write_file(Extraction& x, struct archive_entry* entry, const fs::path& out, ExtractFailure about) {
  // Replace whatever stands there without following a link put in the way.
  clear_place(out);
  mode_t mode = x.opt.keep_permissions ? (archive_entry_perm(entry) & 0755) : 0644;
  if (mode == 0) mode = 0644;
  os::Fd fd{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode | 0600)};
  if (!fd.valid()) return refusal(about, Kind::CreateFile, errno);
  if (auto copied = copy_data(x, fd.get(), about); !copied) return copied;
  ::fchmod(fd.get(), mode | 0600);
  if (fd.close() != 0) return refusal(about, Kind::WriteFile, errno);
  ++x.stats.files;
  return {};
}

// Where a regular file entry goes; nothing for a flattened name that is no plain file name.
std::expected<std::optional<fs::path>, ExtractFailure> file_output(const Extraction& x, const std::string& words,
                                                                   const std::optional<fs::path>& rel,
                                                                   const ExtractFailure& about) {
  if (x.opt.flatten) {
    std::string file_name = words.substr(words.rfind('/') == std::string::npos ? 0 : words.rfind('/') + 1);
    if (!os::is_plain_file_name(file_name)) return std::nullopt;
    return x.dest / file_name;
  }
  auto folder = settle_folder(x.root, rel->parent_path(), about);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / rel->filename();
}

Step extract_entry(Extraction& x, struct archive_entry* entry) {
  const ExtractOptions& opt = x.opt;
  const char* raw = archive_entry_pathname(entry);
  if (!raw) raw = archive_entry_pathname_utf8(entry);
  ExtractFailure about{.kind = Kind::ReadHeader, .entry = raw ? raw : ""};
  const std::string& name = about.entry;
  const auto type = archive_entry_filetype(entry);
  if (opt.flatten && (type == AE_IFDIR || (!name.empty() && (name.back() == '/' || name.back() == '\\')))) return {};
  std::string stripped = strip(name, opt.strip_components);
  if (stripped.empty() && !opt.flatten) return {};  // the stripped top folder itself
  std::string words = stripped;
  for (auto& c : words)
    if (c == '\\') c = '/';
  if (excluded_by(words, opt.exclude_prefixes)) return {};

  std::optional<fs::path> rel;
  if (opt.enclosed) {
    if (!opt.enclosed(name)) return refusal(about, Kind::ClimbsOut);
    rel = resolved_relative_path(words);
    if (!rel) return {};  // the name resolves to the destination itself
  } else {
    if (auto kind = hostile_name(words)) return refusal(about, *kind);
    rel = resolved_relative_path(words);
    if (!rel && !opt.flatten) return refusal(about, Kind::ClimbsOut);
  }
  if (rel) about.relative = *rel;
  if (opt.include && !opt.include(rel ? rel->generic_string() : words)) return {};

  const bool hard = archive_entry_hardlink(entry) != nullptr;
  if (type == AE_IFLNK || hard || archive_entry_symlink(entry)) {
    if (!opt.allow_internal_links || hard || opt.flatten) return refusal(about, Kind::Link);
    return make_link(x, entry, *rel, about);
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > opt.max_entry_bytes)
    return refusal(about, Kind::EntryTooLarge);
  if (type == AE_IFDIR) {
    auto folder = settle_folder(x.root, *rel, about);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return {};
  }
  if (type != AE_IFREG) return {};  // devices, fifos: never wanted

  auto out = file_output(x, words, rel, about);
  if (!out) return std::unexpected(std::move(out.error()));
  if (!*out) return {};
  about.output = **out;
  return write_file(x, entry, **out, about);
}

Outcome extract_into(struct archive* a, const fs::path& dest, const ExtractOptions& opt) {
  fs::path root = dest;
  if (!opt.flatten) {
    std::error_code ec;
    root = fs::canonical(dest, ec);
    if (ec) return std::unexpected(ExtractFailure{.kind = Kind::CreateFolder, .output = dest, .error = ec.value()});
  }
  Extraction x{.a = a, .dest = dest, .root = std::move(root), .opt = opt};
  for (std::uint64_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return std::unexpected(ExtractFailure{.kind = Kind::ReadHeader, .cause = text_of(a), .index = index});
    if (auto done = extract_entry(x, entry); !done) {
      done.error().index = index;
      return std::unexpected(std::move(done.error()));
    }
  }
  return x.stats;
}

}  // namespace

std::expected<ExtractStats, ExtractFailure> extract(const fs::path& archive_path, const fs::path& dest,
                                                    const ExtractOptions& opt) {
  Utf8Locale utf8_names;
  os::Fd in{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in.valid()) return std::unexpected(ExtractFailure{.kind = Kind::OpenFile, .error = errno});
  std::unique_ptr<struct archive, ReaderCloser> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (!opt.zip_only) {
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
  }
  archive_read_support_filter_all(a.get());
  if (archive_read_open_fd(a.get(), in.get(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(ExtractFailure{.kind = Kind::OpenArchive, .cause = text_of(a.get())});

  bool made_dest = false;
  if (opt.create_destination) {
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) {
      std::error_code ec;
      fs::create_directories(dest, ec);
      if (ec) return std::unexpected(ExtractFailure{.kind = Kind::CreateFolder, .output = dest, .error = ec.value()});
      made_dest = true;
    }
  }
  auto outcome = extract_into(a.get(), dest, opt);
  if (!outcome && made_dest) {
    // Nothing of a refused archive is left behind; links inside are removed, not followed.
    std::error_code ec;
    fs::remove_all(dest, ec);
  }
  return outcome;
}

Result<ExtractStats> extract_archive(const fs::path& archive_path, const fs::path& dest, const ExtractOptions& opt) {
  auto done = extract(archive_path, dest, opt);
  if (done) return *done;
  const ExtractFailure& f = done.error();
  const std::string file = archive_path.filename().string();
  auto or_else = [](const std::string& text, const char* fallback) { return text.empty() ? fallback : text; };
  auto os_text = [&] { return util::os_message(f.error); };
  auto where = [&] { return f.relative.empty() ? f.output.string() : f.relative.string(); };
  std::string text;
  switch (f.kind) {
    case Kind::OpenFile:
      text = fmt::format("Open archive {}: {}", file, os_text());
      break;
    case Kind::OpenArchive:
      text = fmt::format("Open archive {}: {}", file, or_else(f.cause, "unreadable"));
      break;
    case Kind::ReadHeader:
      text = fmt::format("Read archive {}: {}", file, or_else(f.cause, "damaged"));
      break;
    case Kind::AbsoluteName:
    case Kind::ClimbsOut:
    case Kind::Link:
    case Kind::Escapes:
      text = fmt::format("Zip entry has unsafe path: {}", f.entry);
      break;
    case Kind::EntryTooLarge:
    case Kind::TotalTooLarge:
      text = fmt::format("Archive {} is larger than allowed", file);
      break;
    case Kind::CreateFolder:
    case Kind::CreateFile:
      text = fmt::format("Create {}: {}", where(), os_text());
      break;
    case Kind::CreateLink:
      text = fmt::format("Create link {}: {}", where(), os_text());
      break;
    case Kind::ReadData:
      text = fmt::format("Read {}: {}", f.entry, or_else(f.cause, "damaged"));
      break;
    case Kind::WriteFile:
      text = fmt::format("Write {}: {}", where(), os_text());
      break;
  }
  return fail(CoreError::instance(std::move(text)));
}

}  // namespace torv::archive
