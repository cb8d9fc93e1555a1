/*
 * Takes a descriptor out of its owner before closing it, so it is never closed twice, and reads
 * whole files through such an owner, which closes on each return.
 */
#include "core/os/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace torv::os {

void Fd::reset(int owned) noexcept {
  if (const int old = std::exchange(fd_, owned); old >= 0) ::close(old);
}

int Fd::close() noexcept {
  const int old = release();
  return old >= 0 ? ::close(old) : 0;
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in.valid()) return std::unexpected(errno);
  std::string data;
  struct stat st {};
  // The size only sets the reservation; the loop reads to end of file, so a /proc file reporting
  // zero bytes still comes back whole.
  if (::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace torv::os
