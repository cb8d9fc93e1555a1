#pragma once
// An owned file descriptor: whatever holds one closes it exactly once, when it goes, when it
// is reset or when it hands it on; and the one whole-file reader, which reads through one.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace torv::os {

// Owns an open file descriptor and closes it when it goes (-1: none). Moved, not copied, so
// the descriptor is closed exactly once, by its last owner.
class Fd {
 public:
  explicit Fd(int owned = -1) noexcept : fd_(owned) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it (-1 when none was held).
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes `owned`. The result of that close is lost:
  // a caller that must know whether it flushed calls close() instead.
  void reset(int owned = -1) noexcept;
  // Closes the descriptor held and returns ::close's answer (0, or -1 with errno set; 0 when
  // none was held). Nothing is held afterwards, whatever the answer.
  int close() noexcept;

 private:
  int fd_;
};

// The whole content of `path`; the errno of the failing call otherwise (ENOENT when missing,
// EISDIR for a folder).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace torv::os
