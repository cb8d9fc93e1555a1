#include "core/os/file_lock.hpp"

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/util/os_error.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

std::atomic<FlockCall> flock_call{nullptr};

}  // namespace

fs::path lock_folder(const fs::path& data_dir) { return data_dir / "locks"; }

int make_lock_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return ec.value();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int flock_retrying(int fd, int operation) {
  const FlockCall call = flock_call.load();
  for (;;) {
    if ((call ? call(fd, operation) : ::flock(fd, operation)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool cannot_lock(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EINVAL;
}

CoreError lock_failed(const fs::path& file, int err) {
  return CoreError::io(fmt::format("Lock {}: {}", file.string(), util::os_message(err)));
}

void set_flock_call(FlockCall call) { flock_call.store(call); }

}  // namespace torv::os
