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

#include "core/os/file_lock.hpp"
#include "core/os/life_lock.hpp"
#include "core/os/owner.hpp"
#include "tests/support/processes.hpp"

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

// The maker of swap names killed a moment ago, as a process of the same data folder may still
// read it: its pid has ended, its life lock in `lock_folder` (made known to this process) is still
// held, here by this object. `tag` is its owner text.
class LiveLookingMaker {
 public:
  explicit LiveLookingMaker(const std::filesystem::path& lock_folder)
      : tag_(made_known(lock_folder)), life_lock_(torv::os::life_lock_file(lock_folder, tag_)) {}
  const std::string& tag() const { return tag_; }
  bool held() const { return life_lock_.held(); }
  // The kernel has let go of the killed maker's life lock: it reads as gone from now on.
  void let_go() { life_lock_.release(); }

 private:
  static std::string made_known(const std::filesystem::path& lock_folder) {
    (void)torv::os::use_lock_folder(lock_folder);
    const std::string id = torv::os::lock_folder_id(lock_folder).value_or(std::string(torv::os::kNoLockFolder));
    const torv::os::Owner owner{ended_process_id(), 1, boot_tag(), "5e6f7a8b", id};
    return torv::os::owner_tag(owner);
  }
  std::string tag_;
  HeldLockFile life_lock_;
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
