#include "core/os/key_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "core/os/confine.hpp"
#include "core/util/os_error.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

// One mutex per lock file for the life of the process, whichever KeyLocks names it (the keys are
// few: worlds, profiles, Java majors). Never destroyed, so a worker still holding a key while
// the process exits does not unlock a mutex that is gone.
std::mutex& process_mutex(const std::string& file) {
  static std::mutex table_mutex;
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(table_mutex);
  auto& m = (*table)[file];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

CoreError lock_failed(const fs::path& file, int err) {
  return CoreError::io(fmt::format("Lock {}: {}", file.string(), util::os_message(err)));
}

// An exclusive flock on `fd`; a holder in another process is waited for.
int flock_waiting(int fd, const fs::path& file) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return errno;
  spdlog::info("Waiting for {}: another process holds it", file.filename().string());
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

fs::path lock_folder(const fs::path& data_dir) { return data_dir / "locks"; }

KeyLock::KeyLock(KeyLock&& other) noexcept
    : in_process_(std::move(other.in_process_)), fd_(std::exchange(other.fd_, -1)) {}

KeyLock& KeyLock::operator=(KeyLock&& other) noexcept {
  if (this != &other) {
    release();
    in_process_ = std::move(other.in_process_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void KeyLock::release() {
  // Closing the only descriptor of the open file drops its flock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (in_process_.owns_lock()) in_process_.unlock();
}

fs::path KeyLocks::file_of(std::string_view key) const {
  return folder_ / fmt::format("{}.{}.lock", kind_, id_for_file_name(key));
}

Result<KeyLock> KeyLocks::lock(std::string_view key) const {
  const fs::path file = file_of(key);
  std::unique_lock in_process(process_mutex(file.string()));
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return fail(lock_failed(file, ec.value()));
  // Close-on-exec: a game or server started meanwhile must not inherit the lock and keep it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(lock_failed(file, errno));
  if (const int err = flock_waiting(fd, file); err != 0) {
    ::close(fd);
    return fail(lock_failed(file, err));
  }
  return KeyLock(std::move(in_process), fd);
}

}  // namespace torv::os
