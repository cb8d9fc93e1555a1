#pragma once
// What the kernel says of the flock locks on a file: whether someone waits for one. A test reads
// it to know that a process has reached a lock and sits waiting there, without guessing from time.

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
