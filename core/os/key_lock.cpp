#include "core/os/key_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "core/os/confine.hpp"
#include "core/runtime/keyed_mutex.hpp"
#include "core/util/os_error.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

// One mutex per lock file for the life of the process, whichever KeyLocks names it (the keys are
// few: worlds, profiles, Java majors). Never destroyed, so a worker still holding a key while
// the process exits does not unlock a mutex that is gone.
std::mutex& process_mutex(const std::string& file) {
  static auto* table = new runtime::KeyedMutexes();
  return table->for_key(file);
}

// Once per lock folder: a file system that cannot lock leaves only the in-process lock.
void warn_cannot_lock(const fs::path& folder, int err) {
  static std::mutex mutex;
  static auto* warned = new std::set<std::string>();
  std::lock_guard lock(mutex);
  if (!warned->insert(folder.string()).second) return;
  spdlog::warn("Lock folder {} cannot be locked ({}): work on one key is kept apart within this process only",
               folder.string(), util::os_message(err));
}

// An exclusive flock on `fd`; a holder in another process is waited for.
int flock_waiting(int fd, const fs::path& file) {
  const int err = flock_retrying(fd, LOCK_EX | LOCK_NB);
  if (err != EWOULDBLOCK) return err;
  spdlog::info("Waiting for {}: another process holds it", file.filename().string());
  return flock_retrying(fd, LOCK_EX);
}

}  // namespace

KeyLock::KeyLock(KeyLock&& other) noexcept : in_process_(std::move(other.in_process_)), fd_(std::move(other.fd_)) {}

KeyLock& KeyLock::operator=(KeyLock&& other) noexcept {
  if (this != &other) {
    release();
    in_process_ = std::move(other.in_process_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void KeyLock::release() {
  // Closing the only descriptor of the open file drops its flock.
  fd_.reset();
  if (in_process_.owns_lock()) in_process_.unlock();
}

fs::path KeyLocks::file_of(std::string_view key) const {
  return folder_ / fmt::format("{}.{}.lock", kind_, id_for_file_name(key));
}

Result<KeyLock> KeyLocks::lock(std::string_view key) const {
  const fs::path file = file_of(key);
  std::unique_lock in_process(process_mutex(file.string()));
  if (const int err = make_lock_folder(folder_)) return fail(lock_failed(file, err));
  // Close-on-exec: a game or server started meanwhile must not inherit the lock and keep it.
  Fd fd{::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!fd.valid()) return fail(lock_failed(file, errno));
  if (const int err = flock_waiting(fd.get(), file); err != 0) {
    fd.reset();
    if (!cannot_lock(err)) return fail(lock_failed(file, err));
    warn_cannot_lock(folder_, err);
    return KeyLock(std::move(in_process), Fd{});
  }
  return KeyLock(std::move(in_process), std::move(fd));
}

}  // namespace torv::os
