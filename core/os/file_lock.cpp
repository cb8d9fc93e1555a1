/*
 * Makes and identifies the folder for lock files and wraps flock, handing back errno values that
 * cannot_lock sorts and lock_failed words. The only shared state is an atomic function pointer,
 * loaded once per flock_retrying call, so a change made during its retries counts from the next
 * call.
 */
#include "core/os/file_lock.hpp"

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/util/os_error.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

std::atomic<FlockCall> flock_call{nullptr};

std::uint64_t mixed(std::uint64_t x) {
  // splitmix64's finaliser: every input bit moves every output bit.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

fs::path lock_folder(const fs::path& data_dir) { return data_dir / "locks"; }

int make_lock_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return ec.value();
  // A folder that already stands counts as success and keeps its mode.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::optional<std::string> lock_folder_id(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  // A plain XOR would give 3 both for device 1, inode 2 and for device 2, inode 1; mixing the
  // device first breaks that symmetry.
  auto id = static_cast<std::uint32_t>(mixed(mixed(static_cast<std::uint64_t>(st.st_dev)) ^ st.st_ino));
  // Eight zeros stand for "no life lock" in a name.
  if (id == 0) id = 1;
  return fmt::format("{:08x}", id);
}

int flock_retrying(int fd, int operation) {
  const FlockCall call = flock_call.load();
  for (;;) {
    if ((call ? call(fd, operation) : ::flock(fd, operation)) == 0) return 0;
    // With LOCK_NB, a lock held elsewhere returns EWOULDBLOCK at once, which cannot_lock does not
    // count.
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
