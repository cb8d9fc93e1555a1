#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/runtime/runtime.hpp"

namespace torv::library {

// Iteration ids with a poller running. A second start for an id being polled starts nothing,
// so one row never has two writers (a late "ready" would otherwise overwrite "applied").
class PollerRegistry {
 public:
  // False when the id is already being polled (or the registry is stopping).
  bool claim(const std::string& iteration_id);
  void release(const std::string& iteration_id);
  bool polling(const std::string& iteration_id) const;
  // The wait before a poller's next cycle, cancelled by stop_all.
  void set_wait(const std::string& iteration_id, runtime::Runtime::TimerHandle wait);
  // Every poller ends, writing nothing more: waiting ones at once, a running cycle when it is
  // done (process shutdown, tests).
  void stop_all();
  bool stopping() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
  std::map<std::string, runtime::Runtime::TimerHandle> waits_;
  bool stopping_ = false;
};

}  // namespace torv::library
