#pragma once
// The transfer threads ("lanes") and the jobs, batches and engine they share with engine.cpp.
// Internal to core/download.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/download/engine.hpp"
#include "core/download/part_file.hpp"
#include "core/net/url.hpp"

namespace torv::download::detail {

using SteadyClock = std::chrono::steady_clock;

inline Outcome ok() { return {}; }
inline Outcome failed(CoreError e) { return {Outcome::Kind::Failed, std::move(e), {}}; }
inline Outcome abnormal(std::string description) {
  return {Outcome::Kind::Abnormal, std::nullopt, std::move(description)};
}

std::string panic_description(std::uint64_t id, const std::exception_ptr& ep);

struct Job;
class Lane;

struct Batch {
  // Guarded by the engine's mutex.
  std::size_t free_permits = 0;
  std::deque<Job*> waiting;  // for a permit, first come first served
  // Progress calls of one batch never overlap, and each reports one more file than the last.
  std::mutex progress_mutex;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::shared_ptr<const BatchProgress> progress;
};

struct Job {
  explicit Job(JobSpec s) : spec(std::move(s)) {}
  std::uint64_t id = 0;
  JobSpec spec;
  std::shared_ptr<Batch> batch;
  std::shared_ptr<Completion> completion;
  std::string key;            // normalised destination: one transfer per destination at a time
  bool holds_permit = false;  // guarded by the engine's mutex
  Lane* lane = nullptr;       // the transfer thread that runs it, once it has a permit
  int attempt = 0;

  // State of the running attempt, owned by its lane's thread.
  CURL* easy = nullptr;
  std::string url;  // of the transfer running now: the task's, or where redirects led
  int redirects = 0;
  std::filesystem::path part;
  PartFile file;  // the `.part` file of a streamed body
  bool buffered = false;
  std::string body;  // the body so far, when buffered
  std::optional<ChecksumHasher> hasher;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> total;
  bool body_started = false;
  bool saw_location = false;
  std::optional<CoreError> error;
  bool error_final = false;
  std::optional<std::string> panic;
  // The transfer ends as stalled when no byte has come by then: from its start (a host that
  // takes the connection and never answers) as from each header line and body chunk.
  SteadyClock::time_point deadline;
  char errbuf[CURL_ERROR_SIZE] = {0};

  const DownloadTask& task() const { return spec.task; }
  std::string shown_url() const { return net::strip_query(spec.task.url); }
};

class Engine;

// One transfer thread: its own libcurl multi handle and connection pool, its own retry timers.
// Everything about a job's attempts happens on the lane that was given the job.
// Why an attempt that ran to its end still failed, and whether trying again is pointless.
struct AttemptFailure {
  CoreError error;
  bool final = false;
};

class Lane {
 public:
  explicit Lane(Engine& engine);
  ~Lane();

  // From any thread.
  void post(std::function<void()> fn);
  void start(Job* job);
  bool on_own_thread() const { return std::this_thread::get_id() == thread_id_; }
  std::size_t load() const { return load_.load(std::memory_order_relaxed); }
  // Stops the thread; transfers still running stay as they are for abandon().
  void stop();
  // After stop(): detaches a job's transfer and removes its temporary file.
  void abandon(Job* job);
  // On the lane's thread: closes every pooled connection when no transfer runs.
  void reset_pool_if_idle();

 private:
  static CURLM* new_multi() {
    CURLM* m = curl_multi_init();
    curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    return m;
  }
  void loop();
  void begin(Job* job);
  void start_attempt(Job* job);
  void start_transfer(Job* job);
  bool follow_redirect(Job* job);
  void detach_transfer(Job* job);
  void end_attempt(Job* job, CURLcode rc);
  void attempt_failed(Job* job, CoreError error, bool final);
  void finish(Job* job, const Outcome& outcome);
  void check_stalls();
  void fire_timers();
  long poll_timeout_ms() const;

  static size_t on_header(char* data, size_t size, size_t n, void* user);
  static size_t on_body(char* data, size_t size, size_t n, void* user);
  static bool begin_body(Job* job, long status);
  static CoreError send_failure(const Job* job, std::string_view detail);
  static void close_part(Job* job);
  static std::optional<AttemptFailure> transfer_failure(Job* job, CURLcode rc);
  static std::optional<AttemptFailure> close_streamed_body(Job* job);
  static std::optional<AttemptFailure> check_body(Job* job);
  static std::optional<AttemptFailure> write_buffered_body(Job* job);
  static std::optional<AttemptFailure> move_into_place(Job* job);

  Engine& engine_;
  std::atomic<std::size_t> load_{0};  // jobs given to this lane and not finished

  // Shared with other threads.
  std::mutex mutex_;
  std::deque<std::function<void()>> inbox_;
  bool stopping_ = false;
  CURLM* multi_ = nullptr;  // replaced only under mutex_ (post() wakes it under the lock)

  std::thread thread_;
  std::thread::id thread_id_;

  // Owned by the lane's thread.
  std::deque<Job*> ready_;  // given to this lane by its own thread: begun before the next poll
  std::multimap<SteadyClock::time_point, Job*> timers_;
  std::unordered_set<Job*> transfers_;
  std::vector<CURL*> spare_handles_;
};

class Engine {
 public:
  static Engine& instance() {
    static Engine engine;
    return engine;
  }

  std::vector<std::shared_ptr<Completion>> submit(std::vector<JobSpec> specs, std::optional<std::size_t> limit,
                                                  BatchProgress progress);
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [&] { return live_jobs_ == 0; });
  }
  void drop_connections();

  // From a lane: the job's own work is over (the lane no longer touches it).
  void finish(Job* job, const Outcome& outcome);
  // Existing-file digests run on their own thread so that hashing a large file never holds up
  // the transfers.
  void run_file_work(std::function<void()> fn);

  ~Engine();

 private:
  struct Slot {
    Job* owner = nullptr;
    std::vector<Job*> merged;
    std::deque<Job*> followers;
  };

  Engine();
  // Under mutex_; jobs that got a permit are added to `start`.
  void place(Job* job, std::vector<Job*>& start);
  void admit(Job* job, std::vector<Job*>& start);
  void complete(Job* job, Outcome outcome, std::vector<Job*>& start);
  // Hands each job to the lane with the fewest jobs, preferring the calling lane on a tie: a
  // permit freed by a finished transfer then starts the next one without waking another thread.
  void dispatch(const std::vector<Job*>& start);

  std::mutex mutex_;
  std::condition_variable idle_cv_;
  std::size_t live_jobs_ = 0;
  std::atomic<std::uint64_t> next_id_{1};
  std::unordered_map<Job*, std::unique_ptr<Job>> jobs_;
  std::unordered_map<std::string, Slot> slots_;

  std::mutex file_mutex_;
  std::condition_variable file_cv_;
  std::deque<std::function<void()>> file_queue_;
  std::thread file_thread_;

  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace torv::download::detail
