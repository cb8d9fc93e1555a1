#include "core/os/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "core/os/confine.hpp"
#include "core/os/fd.hpp"
#include "core/os/leftovers.hpp"
#include "core/os/owner.hpp"
#include "core/util/text.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

using util::all_digits;

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, int> copy_file_data(const fs::path& from, const fs::path& to, const WriteAll& write) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in.valid()) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  const mode_t mode = st.st_mode & 07777;
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (!out.valid()) return std::unexpected(errno);
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(errno);
  std::string buf(256 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    if (int err = write ? write(out.get(), chunk) : write_all(out.get(), chunk); err != 0) return std::unexpected(err);
  }
  // A file system that reserves space late (NFS, quotas) tells of a full disk only here.
  if (out.close() != 0) return std::unexpected(errno);
  return {};
}

namespace {

// The target's name as it stands in its temporaries: room is left for the owner, a counter and
// the dots, so a temporary of a 255-byte name still fits.
std::string temp_stem(std::string_view target_name) { return fit_name_part(target_name, kNameMax - 96); }

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return target.parent_path() /
         fmt::format(".{}.{}.{}.tmp", temp_stem(target.filename().string()), own_owner_tag(), counter.fetch_add(1));
}

std::expected<void, int> write_file_atomically(const fs::path& target, std::string_view bytes,
                                               const AtomicWriteOptions& options) {
  fs::path folder = target.parent_path();
  fs::path temp = atomic_temp_path(target);
  Fd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode)};
  if (!fd.valid()) return std::unexpected(errno);
  auto failure = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  int err = write_all(fd.get(), bytes);
  if (err == 0 && options.exact_mode && ::fchmod(fd.get(), options.mode) != 0) err = errno;
  if (err == 0 && options.sync_file && ::fsync(fd.get()) != 0) err = errno;
  if (err != 0) {
    fd.reset();
    return failure(err);
  }
  if (fd.close() != 0) return failure(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failure(errno);
  if (options.sync_folder) {
    // The content is in place; a folder that cannot be flushed changes nothing for readers.
    Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

std::optional<AtomicTempName> read_atomic_temp_name(std::string_view name, bool older_forms) {
  // "." + stem + "." + owner + "." + counter + ".tmp"; no owner text holds a ".", so the fields are
  // read from the end and the stem keeps whatever dots the target's name has.
  if (name.size() <= 5 || !name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);
  const auto counter = rest.rfind('.');
  if (counter == std::string_view::npos || !all_digits(rest.substr(counter + 1))) return std::nullopt;
  rest = rest.substr(0, counter);
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view owner_text = rest.substr(dot + 1);
  if (auto owner = parse_owner(owner_text)) return AtomicTempName{rest.substr(0, dot), std::move(*owner)};
  if (!older_forms) return std::nullopt;
  // A stop that no owner text holds reads the whole text.
  const std::string older = std::string(owner_text) + '/';
  auto at = older_leading_owner(older, '/');
  if (!at || at->end + 1 != older.size()) return std::nullopt;
  return AtomicTempName{rest.substr(0, dot), std::move(at->owner)};
}

std::optional<Owner> atomic_temp_owner(std::string_view name, std::string_view target_name) {
  auto read = read_atomic_temp_name(name, true);
  if (!read || read->stem != temp_stem(target_name)) return std::nullopt;
  return std::move(read->owner);
}

std::size_t remove_stale_atomic_temps(const fs::path& target) {
  const std::string target_name = target.filename().string();
  return remove_files_of_dead_owners(target.parent_path(),
                                     [&](std::string_view name) { return atomic_temp_owner(name, target_name); });
}

std::expected<void, int> replace_file(const fs::path& target, std::string_view bytes,
                                      const AtomicWriteOptions& options) {
  remove_stale_atomic_temps(target);
  return write_file_atomically(target, bytes, options);
}

}  // namespace torv::os
