#pragma once
// Successful probe runs of unchanged programs, kept for a while. A `java -version` run is a
// whole JVM start (tens of milliseconds, about a tenth of a second of CPU and tens of MB) for an
// answer that only changes when the Java does, and it is asked for often: the window refreshes
// its Doctor every minute and every Play checks its runtime first. A run is reused while the
// program file it resolved to is the same file, unchanged (device, inode, mode, size,
// modification and change times), as are the companion files the caller names, and for at most
// `max_age`; failures are never kept, so a broken program is probed again on every call. The
// runs live in memory, for one process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime/clock.hpp"

namespace torv::process {

class ProbeCache {
 public:
  explicit ProbeCache(std::chrono::seconds max_age) : max_age_(max_age) {}

  // One run of the program: its output, or the failure.
  using Probe = std::function<Result<std::string>()>;

  // The output of `probe`, a run of `program` (a path, or a bare name looked up on PATH) with
  // `args`: a kept one while it is valid, else a fresh run, kept when it succeeded and nothing
  // it depends on changed while it ran. `companions` are files the answer depends on beside the
  // program (a runtime's VM library, updated in place under an untouched launcher): their
  // identities join the program's, and one that is absent counts as absent, so its appearing is
  // a change too.
  Result<std::string> run(const std::string& program, const std::vector<std::string>& args, const Probe& probe,
                          const runtime::Clock& clock, const std::vector<std::filesystem::path>& companions = {});

 private:
  struct Entry {
    std::string identity;  // of the file the program resolved to, and of the companions
    std::chrono::system_clock::time_point ran_at;
    std::string output;
  };

  std::chrono::seconds max_age_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by program and arguments
};

}  // namespace torv::process
