#pragma once
// The process's transfer engine behind the download worker and the batches (internal to
// core/download). A few transfer threads ("lanes") each drive one libcurl multi handle with its
// own connection pool (HTTP/2 streams multiplex within a lane); a job stays on the lane that
// started it. Each body chunk is hashed in the write callback and either kept (a small body of
// known size, at most 512 KiB per transfer in flight) or written to its `.part` file.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/download/manager.hpp"

namespace torv::download::detail {

struct Outcome {
  enum class Kind { Ok, Failed, Abnormal };
  Kind kind = Kind::Ok;
  std::optional<CoreError> error;  // Failed
  std::string description;         // Abnormal: which task, and whether it panicked or was cancelled
};

class Completion {
 public:
  void set(Outcome outcome);
  Outcome wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Outcome> outcome_;
};

struct JobSpec {
  DownloadTask task;
  net::HttpClient client;
  DownloadTimings timings;
  ByteProgress progress;
};

// Starts every job at once (in input order) under a bound of `limit` transfers at a time
// (none for a single call) and returns their completions in the same order.
std::vector<std::shared_ptr<Completion>> submit(std::vector<JobSpec> jobs, std::optional<std::size_t> limit,
                                                BatchProgress progress);

}  // namespace torv::download::detail

namespace torv::download::detail {
void wait_until_idle_impl();
void drop_connections_impl();
}  // namespace torv::download::detail
