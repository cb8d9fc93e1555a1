#include "core/os/fd.hpp"

#include <unistd.h>

namespace torv::os {

void Fd::reset(int owned) noexcept {
  if (const int old = std::exchange(fd_, owned); old >= 0) ::close(old);
}

int Fd::close() noexcept {
  const int old = release();
  return old >= 0 ? ::close(old) : 0;
}

}  // namespace torv::os
