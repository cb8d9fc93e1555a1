#pragma once
// What the kernel says of the flock locks on a file: whether someone waits for one. A test reads
// it to know that a process has reached a lock and sits waiting there, without guessing from time.
// And a lock file held from a test as another process would hold it.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace torv::testing {

// Whether /proc/locks lists a process blocked on a flock of `file` (a line "N: -> FLOCK ...").
inline bool flock_waiter_on(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string id = fmt::format(" {:02x}:{:02x}:{} ", major(st.st_dev), minor(st.st_dev), st.st_ino);
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);)
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(id) != std::string::npos) return true;
  return false;
}

// A lock file held the way another process holds it: its own open file with an exclusive flock
// (made when missing).
class HeldLockFile {
 public:
  explicit HeldLockFile(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) release();
  }
  ~HeldLockFile() { release(); }
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Polls `done` until it holds or `bound` has passed (the bound only ends a failing run).
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace torv::testing
