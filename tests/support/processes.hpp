#pragma once
// Process ids and process instances for tests of what killed processes leave behind.

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace torv::testing {

// The id of a process that has ended: a child started and reaped here, so that names carrying
// it read as left by a process that was killed.
inline pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child `sleep` that runs until the object goes: a live process that is not this one, whose pid
// a test can put into names as if the pid had been reused.
class LiveChild {
 public:
  LiveChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LiveChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The owner text of a process instance as temporary names carry it: "<pid>-<start>-<boot>", the
// start time being field 22 of /proc/<pid>/stat and the boot the first 8 hex digits of the boot
// id. Read here on its own, so that the tests hold the program's names to the stated format.
inline std::uint64_t start_time_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
  }
  return std::stoull(field);
}

inline std::string boot_tag() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  in >> id;
  return id.substr(0, 8);
}

inline std::string instance_tag(pid_t pid, std::uint64_t start, const std::string& boot = boot_tag()) {
  return fmt::format("{}-{}-{}", pid, start, boot);
}

}  // namespace torv::testing
