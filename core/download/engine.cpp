/*
 * Schedules download jobs over the lanes and owns each job until its outcome is set. submit turns
 * specs into jobs, place groups them by destination, admit takes a permit of the batch or queues
 * the job, and dispatch picks a lane. A lane reports back through finish, which passes on the
 * permit and may start waiting jobs. mutex_ guards the slots, the jobs and the permits; the file
 * thread's queue has a lock of its own.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/download/lane.hpp"

namespace torv::download::detail {

namespace fs = std::filesystem;

void Completion::set(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  cv_.notify_all();
}

// Returns a copy and leaves the outcome in place, so a wait that begins after set, or a second
// one, gets it too.
Outcome Completion::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return outcome_.has_value(); });
  return *outcome_;
}

std::string panic_description(std::uint64_t id, const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message \"{}\"", id, e.what());
  } catch (...) {
    return fmt::format("task {} panicked", id);
  }
}

namespace {

// At most this many transfer threads. One thread receiving, writing and hashing thousands of
// small files is busy all the time; a few share that work while the batch limit still bounds
// the transfers in flight across all of them.
constexpr unsigned kMaxLanes = 4;

// Two requests for one destination are merged only when they ask for exactly the same thing;
// otherwise the later one waits for the earlier and then runs its own checks.
bool same_request(const DownloadTask& a, const DownloadTask& b) {
  return a.url == b.url && a.expected_size == b.expected_size && a.checksum == b.checksum && a.existing == b.existing;
}

// Makes different spellings of one path equal: with /data as the current directory, "x/../b.jar"
// and "/data/b.jar" both give "/data/b.jar". Symbolic links are not resolved.
std::string dest_key(const fs::path& dest) {
  std::error_code ec;
  fs::path abs = fs::absolute(dest, ec);
  if (ec) abs = dest;
  return abs.lexically_normal().string();
}

}  // namespace

// ---- Engine -------------------------------------------------------------------------------

Engine::Engine() {
  // The logger must outlive the lanes, which may log until the engine is destroyed.
  spdlog::default_logger();
  // Half the hardware threads, held between 1 and 4: 6 threads give 3 lanes and 16 give 4. An
  // unknown count is reported as 0 and gives 1.
  unsigned lanes = std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMaxLanes);
  for (unsigned i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>(*this));
}

Engine::~Engine() {
  // Stopping joins the lane threads but keeps the Lane objects: file work still running may post
  // to its lane, and abandon needs the lane's curl handle. They are destroyed last.
  for (auto& lane : lanes_) lane->stop();
  {
    std::lock_guard lock(file_mutex_);
    file_queue_.clear();
    file_queue_.push_back(nullptr);  // stop marker
  }
  file_cv_.notify_all();
  if (file_thread_.joinable()) file_thread_.join();
  // Jobs still running at exit are abandoned; their temporary files go with them.
  for (auto& [job, owned] : jobs_) {
    if (job->lane) job->lane->abandon(job);
    // Set for each remaining job, so that nobody waiting on a completion is left hanging.
    job->completion->set(abnormal(fmt::format("task {} was cancelled", job->id)));
  }
  jobs_.clear();
  lanes_.clear();
}

// Starts the file thread on first use, under the queue's lock so that two callers cannot both
// start it. Work runs in order, one item at a time, with the lock released. An empty function
// would end the thread, so `fn` must hold something.
void Engine::run_file_work(std::function<void()> fn) {
  {
    std::lock_guard lock(file_mutex_);
    if (!file_thread_.joinable()) {
      file_thread_ = std::thread([this] {
        for (;;) {
          std::function<void()> work;
          {
            std::unique_lock lock(file_mutex_);
            file_cv_.wait(lock, [&] { return !file_queue_.empty(); });
            work = std::move(file_queue_.front());
            file_queue_.pop_front();
          }
          if (!work) return;
          work();
        }
      });
    }
    file_queue_.push_back(std::move(fn));
  }
  file_cv_.notify_one();
}

// The reset runs on each lane's own thread, and a lane with transfers in flight keeps its pool.
// Calling this from a lane thread would make it wait for itself.
void Engine::drop_connections() {
  std::vector<std::shared_ptr<Completion>> done;
  for (auto& lane : lanes_) {
    auto d = std::make_shared<Completion>();
    done.push_back(d);
    Lane* l = lane.get();
    l->post([l, d] {
      l->reset_pool_if_idle();
      d->set(ok());
    });
  }
  for (auto& d : done) d->wait();
}

std::vector<std::shared_ptr<Completion>> Engine::submit(std::vector<JobSpec> specs, std::optional<std::size_t> limit,
                                                        BatchProgress progress) {
  auto batch = std::make_shared<Batch>();
  // A limit of 0 is raised to 1, since with no permits nothing could ever start.
  batch->free_permits = limit ? std::max<std::size_t>(*limit, 1) : SIZE_MAX;
  batch->total = specs.size();
  if (progress) batch->progress = std::make_shared<const BatchProgress>(std::move(progress));

  std::vector<std::shared_ptr<Completion>> completions;
  completions.reserve(specs.size());
  std::vector<std::unique_ptr<Job>> jobs;
  jobs.reserve(specs.size());
  for (auto& spec : specs) {
    std::string key = dest_key(spec.task.dest_path);
    auto job = std::make_unique<Job>(std::move(spec));
    job->id = next_id_++;
    job->key = std::move(key);
    job->batch = batch;
    job->completion = std::make_shared<Completion>();
    completions.push_back(job->completion);
    jobs.push_back(std::move(job));
  }
  std::vector<Job*> start;
  {
    std::lock_guard lock(mutex_);
    live_jobs_ += jobs.size();
    for (auto& job : jobs) {
      Job* raw = job.get();
      jobs_.emplace(raw, std::move(job));
      place(raw, start);
    }
  }
  dispatch(start);
  return completions;
}

// Call with mutex_ held. The first job for a destination owns its slot and is the only one there
// to ask for a permit. If A, an identical A2 and a different B name one path, A is admitted, A2
// takes A's result, and B is placed again after A ends.
void Engine::place(Job* job, std::vector<Job*>& start) {
  auto it = slots_.find(job->key);
  if (it == slots_.end()) {
    slots_[job->key].owner = job;
    admit(job, start);
  } else if (same_request(it->second.owner->task(), job->task())) {
    it->second.merged.push_back(job);
  } else {
    it->second.followers.push_back(job);
  }
}

// Call with mutex_ held. With a limit of 2 and five separate files, two jobs start and three wait
// in order.
void Engine::admit(Job* job, std::vector<Job*>& start) {
  Batch& batch = *job->batch;
  if (batch.free_permits > 0) {
    --batch.free_permits;
    job->holds_permit = true;
    start.push_back(job);
  } else {
    batch.waiting.push_back(job);
  }
}

void Engine::dispatch(const std::vector<Job*>& start) {
  Lane* own = nullptr;
  for (auto& lane : lanes_)
    if (lane->on_own_thread()) own = lane.get();
  for (Job* job : start) {
    Lane* best = own ? own : lanes_.front().get();
    // Only a strictly lower load moves a job away, so on a tie it stays on the calling lane. start
    // raises the load at once, so the next job in the loop sees it.
    for (auto& lane : lanes_)
      if (lane->load() < best->load()) best = lane.get();
    best->start(job);
  }
}

void Engine::finish(Job* job, const Outcome& outcome) {
  std::vector<Job*> start;
  Slot slot;
  bool owner = false;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(job->key);
    if (it != slots_.end() && it->second.owner == job) {
      owner = true;
      slot = std::move(it->second);
      // The slot goes before the outcome is handed out, so a request arriving from now on starts
      // afresh instead of joining a finished job.
      slots_.erase(it);
    }
  }
  complete(job, outcome, start);
  if (owner) {
    // Everyone who asked for the same file gets the owner's result, and counts it for itself.
    for (Job* m : slot.merged) complete(m, outcome, start);
    // Requests for the same destination that asked differently now run their own checks.
    if (!slot.followers.empty()) {
      // Placed in order of arrival: the first takes the slot unless a new request already has it,
      // and the others merge or follow again.
      std::lock_guard lock(mutex_);
      for (Job* f : slot.followers) place(f, start);
    }
  }
  dispatch(start);
}

// Takes the outcome by value, so a batch callback that throws spoils this job's result and not
// that of the jobs merged with it. The job is destroyed before the return.
void Engine::complete(Job* job, Outcome outcome, std::vector<Job*>& start) {
  std::shared_ptr<Batch> batch = job->batch;
  if (outcome.kind == Outcome::Kind::Ok) {
    // Held across the callback too, so a batch's calls come one at a time with the count rising by
    // one.
    std::lock_guard lock(batch->progress_mutex);
    std::uint64_t done = ++batch->done;
    if (batch->progress) {
      try {
        (*batch->progress)(done, batch->total);
      } catch (...) {
        outcome = abnormal(panic_description(job->id, std::current_exception()));
      }
    }
  }
  std::shared_ptr<Completion> completion = job->completion;
  {
    std::lock_guard lock(mutex_);
    if (job->holds_permit) {
      job->holds_permit = false;
      // The permit goes straight to the longest-waiting job without being freed in between. Merged
      // jobs hold none and release none.
      if (!batch->waiting.empty()) {
        Job* next = batch->waiting.front();
        batch->waiting.pop_front();
        next->holds_permit = true;
        start.push_back(next);
      } else {
        ++batch->free_permits;
      }
    }
  }
  // Set before the live count drops, so a count of zero means that every outcome is already there.
  completion->set(std::move(outcome));
  bool idle;
  {
    std::lock_guard lock(mutex_);
    jobs_.erase(job);
    idle = --live_jobs_ == 0;
  }
  if (idle) idle_cv_.notify_all();
}

std::vector<std::shared_ptr<Completion>> submit(std::vector<JobSpec> jobs, std::optional<std::size_t> limit,
                                                BatchProgress progress) {
  return Engine::instance().submit(std::move(jobs), limit, std::move(progress));
}

void wait_until_idle_impl() { Engine::instance().wait_idle(); }
void drop_connections_impl() { Engine::instance().drop_connections(); }

}  // namespace torv::download::detail
