#pragma once
// Successful probe runs of unchanged programs, kept for a while. The window refreshes its Doctor
// every minute, and each refresh runs `java -version`: a whole JVM start (about a tenth of a
// second of CPU and tens of MB) for an answer that only changes when the Java does. A run is
// reused while the program file it resolved to is the same file, unchanged (device, inode, mode,
// size, modification and change times), and for at most `max_age`; failures are never kept, so a broken
// Java is probed again on every refresh.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/doctor/report.hpp"
#include "core/runtime/clock.hpp"

namespace torv::doctor {

class ProbeCache {
 public:
  explicit ProbeCache(std::chrono::seconds max_age) : max_age_(max_age) {}

  // `inner` behind the cache. The cache and the clock must outlive the runner.
  ProbeRunner wrap(ProbeRunner inner, const runtime::Clock& clock);

 private:
  struct Entry {
    std::string identity;  // of the file the program resolved to
    std::chrono::system_clock::time_point ran_at;
    std::string output;
  };
  Result<std::string> run(const ProbeRunner& inner, const runtime::Clock& clock, const std::string& program,
                          const std::vector<std::string>& args, std::uint64_t timeout_secs);

  std::chrono::seconds max_age_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by program and arguments
};

}  // namespace torv::doctor
