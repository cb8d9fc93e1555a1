#include "core/os/life_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/os/fd.hpp"
#include "core/os/file_lock.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLifeLockPrefix = "process.";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kFreshSuffix = ".new";
// A sweeper may delete a fresh file in the moment before its maker locks it; the maker then
// makes another. More than a few such losses in a row would mean something else deletes files.
constexpr int kTakeAttempts = 4;

// Whether the file at `path` is free: no process holds a flock on it. Unknown (none) when it
// cannot be opened for another reason than its absence or its flock cannot be tried.
std::optional<bool> free_or_missing(const fs::path& path, bool& missing) {
  missing = false;
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (!fd.valid()) {
    missing = errno == ENOENT;
    return missing ? std::optional<bool>(true) : std::nullopt;
  }
  const int err = flock_retrying(fd.get(), LOCK_SH | LOCK_NB);
  fd.reset();
  if (err == 0) return true;
  if (err == EWOULDBLOCK) return false;
  return std::nullopt;
}

}  // namespace

fs::path life_lock_file(const fs::path& folder, std::string_view owner_text) {
  return folder / fmt::format("{}{}{}", kLifeLockPrefix, owner_text, kLockSuffix);
}

Result<void> take_life_lock(const fs::path& folder, std::string_view owner_text) {
  const fs::path file = life_lock_file(folder, owner_text);
  const fs::path fresh = folder / fmt::format("{}{}{}", kLifeLockPrefix, owner_text, kFreshSuffix);
  if (const int err = make_lock_folder(folder)) return fail(lock_failed(file, err));
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    Fd fd{::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!fd.valid()) return fail(lock_failed(fresh, errno));
    // Blocking: a sweeper may hold a shared lock on the fresh file for the moment of its probe.
    if (const int err = flock_retrying(fd.get(), LOCK_EX); err != 0) {
      fd.reset();
      ::unlink(fresh.c_str());
      return fail(lock_failed(fresh, err));
    }
    if (::rename(fresh.c_str(), file.c_str()) == 0) {
      // The descriptor is never closed: the lock goes with the process.
      fd.release();
      return {};
    }
    const int err = errno;
    fd.reset();
    if (err != ENOENT) {
      ::unlink(fresh.c_str());
      return fail(lock_failed(file, err));
    }
  }
  return fail(lock_failed(file, ENOENT));
}

LifeLockSays probe_life_lock(const fs::path& folder, std::string_view owner_text) {
  const fs::path file = life_lock_file(folder, owner_text);
  bool missing = false;
  const auto free = free_or_missing(file, missing);
  if (!free) return LifeLockSays::Unknown;
  if (!*free) return LifeLockSays::Held;
  if (!missing) ::unlink(file.c_str());
  return LifeLockSays::Gone;
}

std::size_t remove_free_life_locks(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kLifeLockPrefix) || !(name.ends_with(kLockSuffix) || name.ends_with(kFreshSuffix))) continue;
    bool missing = false;
    if (free_or_missing(it->path(), missing).value_or(false) && !missing && ::unlink(it->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace torv::os
