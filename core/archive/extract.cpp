#include "core/archive/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

namespace torv::archive {

namespace fs = std::filesystem;

std::optional<fs::path> safe_relative_path(const std::string& entry_path) {
  if (entry_path.empty() || entry_path.find('\0') != std::string::npos) return std::nullopt;
  if (entry_path.front() == '/' || entry_path.front() == '\\') return std::nullopt;
  if (entry_path.size() > 1 && entry_path[1] == ':') return std::nullopt;  // drive letters
  fs::path out;
  std::size_t start = 0;
  while (start <= entry_path.size()) {
    std::size_t end = entry_path.find_first_of("/\\", start);
    std::string part = entry_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= part;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

struct ArchiveReader {
  struct archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

std::string strip(const std::string& path, int n) {
  std::string p = path;
  for (int i = 0; i < n; ++i) {
    auto slash = p.find('/');
    if (slash == std::string::npos) return {};
    p = p.substr(slash + 1);
  }
  return p;
}

// Whether a link at `link_rel` pointing at `target` stays inside the destination.
bool link_stays_inside(const fs::path& link_rel, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path joined = link_rel.parent_path() / target;
  int depth = 0;
  for (const auto& part : joined) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

}  // namespace

Result<ExtractStats> extract_archive(const fs::path& archive_path, const fs::path& dest, const ExtractOptions& opt) {
  ArchiveReader r;
  archive_read_support_format_zip(r.a);
  archive_read_support_format_tar(r.a);
  archive_read_support_format_gnutar(r.a);
  archive_read_support_filter_all(r.a);
  if (archive_read_open_filename(r.a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(CoreError::instance(fmt::format("Open archive {}: {}", archive_path.filename().string(),
                                                archive_error_string(r.a) ? archive_error_string(r.a) : "unreadable")));
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(CoreError::instance(fmt::format("Create {}: {}", dest.string(), ec.message())));

  ExtractStats stats;
  struct archive_entry* entry = nullptr;
  std::vector<char> buf(1 << 16);
  while (true) {
    int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return fail(CoreError::instance(fmt::format("Read archive {}: {}", archive_path.filename().string(),
                                                  archive_error_string(r.a) ? archive_error_string(r.a) : "damaged")));
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    std::string stripped = strip(name, opt.strip_components);
    if (stripped.empty()) continue;  // the stripped top folder itself
    auto rel = safe_relative_path(stripped);
    if (!rel) return fail(CoreError::instance(fmt::format("Zip entry has unsafe path: {}", name)));
    if (opt.include && !opt.include(rel->generic_string())) continue;
    fs::path out = dest / *rel;
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      fs::create_directories(out, ec);
      continue;
    }
    if (type == AE_IFLNK || archive_entry_hardlink(entry)) {
      const char* t = archive_entry_symlink(entry);
      std::string target = t ? t : "";
      if (!opt.allow_internal_links || archive_entry_hardlink(entry) || !link_stays_inside(*rel, target))
        return fail(CoreError::instance(fmt::format("Zip entry has unsafe path: {}", name)));
      fs::create_directories(out.parent_path(), ec);
      fs::remove(out, ec);
      fs::create_symlink(target, out, ec);
      if (ec) return fail(CoreError::instance(fmt::format("Create link {}: {}", rel->string(), ec.message())));
      continue;
    }
    if (type != AE_IFREG) continue;  // devices, fifos: never wanted
    fs::create_directories(out.parent_path(), ec);
    // Refuse to write through a link that an earlier entry (or anything else) put in the way.
    fs::path parent = fs::weakly_canonical(out.parent_path(), ec);
    fs::path root = fs::weakly_canonical(dest, ec);
    auto [rend, pend] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
    if (rend != root.end()) return fail(CoreError::instance(fmt::format("Zip entry has unsafe path: {}", name)));
    fs::remove(out, ec);
    mode_t mode = opt.keep_permissions ? (archive_entry_perm(entry) & 0755) : 0644;
    if (mode == 0) mode = 0644;
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode | 0600);
    if (fd < 0) return fail(CoreError::instance(fmt::format("Create {}: {}", rel->string(), std::strerror(errno))));
    while (true) {
      la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        ::close(fd);
        return fail(CoreError::instance(fmt::format("Read {}: {}", name, archive_error_string(r.a))));
      }
      stats.bytes += static_cast<std::uint64_t>(n);
      if (stats.bytes > opt.max_total_bytes) {
        ::close(fd);
        return fail(CoreError::instance(fmt::format("Archive {} is larger than allowed", archive_path.filename().string())));
      }
      if (::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) {
        ::close(fd);
        return fail(CoreError::instance(fmt::format("Write {}: {}", rel->string(), std::strerror(errno))));
      }
    }
    ::fchmod(fd, mode | 0600);
    ::close(fd);
    ++stats.files;
  }
  return stats;
}

}  // namespace torv::archive
