#include "core/download/lane.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/net/libcurl.hpp"
#include "core/util/os_error.hpp"
#include "core/util/text.hpp"

namespace torv::download::detail {

namespace {

constexpr long kBufferSize = 64 * 1024;
constexpr long kConnectTimeoutMs = 30'000;
// A body of a known size up to this is kept in memory until its size and digest have passed,
// then written with one call: a small file costs one open, one write, one close and one rename,
// and a response that fails its checks never reaches the disk. Larger bodies (and bodies of
// unknown size) stream into their `.part` file as they arrive.
constexpr std::uint64_t kBufferedBodyMax = 512 * 1024;

// The part files a killed process left in `folder` go before this process first writes one there,
// and before every streamed body: a kill in the middle of a download leaves a large one, which
// the next download of that file (streamed again) clears. A listing per small file would cost
// more than the file.
void sweep_part_files(const std::filesystem::path& folder, bool streamed) {
  static std::mutex mutex;
  static std::unordered_set<std::string> swept;
  if (!streamed) {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder.string()).second) return;
  }
  remove_dead_part_files(folder);
}

// The job's part file, made afresh under this process instance's name.
int create_part(Job& job, bool streamed) {
  sweep_part_files(job.part.parent_path(), streamed);
  return job.file.create(job.part, 0644, /*make_parent=*/true);
}

}  // namespace

Lane::Lane(Engine& engine) : engine_(engine) {
  multi_ = new_multi();
  thread_ = std::thread([this] { loop(); });
  thread_id_ = thread_.get_id();
  pthread_setname_np(thread_.native_handle(), "torv-download");
}

Lane::~Lane() {
  stop();
  curl_multi_cleanup(multi_);
  for (CURL* h : spare_handles_) curl_easy_cleanup(h);
}

void Lane::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  if (thread_.joinable()) thread_.join();
}

void Lane::abandon(Job* job) {
  if (job->easy) {
    curl_multi_remove_handle(multi_, job->easy);
    curl_easy_cleanup(job->easy);
    job->easy = nullptr;
  }
  transfers_.erase(job);
  close_part(job);
}

void Lane::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // The loop takes the whole inbox at once: one wake-up per batch of posts is enough.
  bool wake = inbox_.empty();
  inbox_.push_back(std::move(fn));
  if (wake) curl_multi_wakeup(multi_);
}

void Lane::start(Job* job) {
  load_.fetch_add(1, std::memory_order_relaxed);
  job->lane = this;
  if (on_own_thread()) {
    ready_.push_back(job);
  } else {
    post([this, job] { begin(job); });
  }
}

void Lane::reset_pool_if_idle() {
  if (!transfers_.empty()) return;
  CURLM* fresh = new_multi();
  CURLM* old = nullptr;
  {
    std::lock_guard lock(mutex_);
    old = multi_;
    multi_ = fresh;
  }
  curl_multi_cleanup(old);
  for (CURL* h : spare_handles_) curl_easy_cleanup(h);
  spare_handles_.clear();
}

void Lane::finish(Job* job, const Outcome& outcome) {
  load_.fetch_sub(1, std::memory_order_relaxed);
  engine_.finish(job, outcome);
}

void Lane::begin(Job* job) {
  const DownloadTask& task = job->task();
  struct stat st;
  if (task.existing != ExistingFile::Replace && ::stat(task.dest_path.c_str(), &st) == 0) {
    bool size_ok = !task.expected_size || static_cast<std::uint64_t>(st.st_size) == *task.expected_size;
    if (size_ok) {
      if (task.existing == ExistingFile::VerifyDigest && task.checksum) {
        // Hash off the lane's thread, then come back with the verdict.
        engine_.run_file_work([this, job, path = task.dest_path, checksum = *task.checksum] {
          auto digest = hash_file_hex(path, checksum.algorithm);
          bool match = digest && digest_matches(*digest, checksum.expected_hash);
          post([this, job, match] {
            if (match) {
              finish(job, ok());
            } else {
              start_attempt(job);
            }
          });
        });
        return;
      }
      finish(job, ok());
      return;
    }
  }
  start_attempt(job);
}

void Lane::start_attempt(Job* job) {
  ++job->attempt;
  job->file.discard();
  job->part = part_file_path(job->task().dest_path);
  job->buffered = false;
  job->body.clear();
  job->hasher.reset();
  job->bytes_done = 0;
  job->total.reset();
  job->body_started = false;
  job->saw_location = false;
  job->error.reset();
  job->error_final = false;
  job->url = job->task().url;
  job->redirects = 0;
  start_transfer(job);
}

// One transfer of the attempt: to the task's URL, then to each hop of its redirects.
void Lane::start_transfer(Job* job) {
  job->saw_location = false;
  job->errbuf[0] = '\0';
  CURL* h = nullptr;
  if (!spare_handles_.empty()) {
    h = spare_handles_.back();
    spare_handles_.pop_back();
    curl_easy_reset(h);
  } else {
    h = curl_easy_init();
  }
  if (!h) {
    // Without a usable libcurl no attempt can succeed: say why, and do not retry.
    const auto& unavailable = net::libcurl_unavailable();
    attempt_failed(job,
                   CoreError::download(fmt::format(kSendFailed, job->shown_url(),
                                                   unavailable ? *unavailable : "could not create a request")),
                   unavailable.has_value());
    return;
  }
  job->easy = h;
  // The lane's multi handle keeps its own connection pool (libcurl does not support a shared
  // connection cache used from several threads at once, and the multi pool is what lets HTTP/2
  // streams share one connection).
  job->spec.client.configure_easy(h, /*attach_share=*/false);
  curl_easy_setopt(h, CURLOPT_URL, job->url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));  // read as a long
  // New transfers wait for a connection that may multiplex them rather than opening their own;
  // only HTTP/2 over TLS multiplexes, so plain http keeps one connection per transfer.
  if (job->url.starts_with("https:")) curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Lane::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, job);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Lane::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, job);
  curl_easy_setopt(h, CURLOPT_PRIVATE, job);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, job->errbuf);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  // A proxy's CONNECT answer is not the file's response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  CURLMcode mc = curl_multi_add_handle(multi_, h);
  if (mc != CURLM_OK) {
    job->easy = nullptr;
    curl_easy_cleanup(h);
    attempt_failed(job, send_failure(job, curl_multi_strerror(mc)), false);
    return;
  }
  job->deadline = SteadyClock::now() + job->spec.timings.stall_timeout;
  transfers_.insert(job);
}

CoreError Lane::send_failure(const Job* job, std::string_view detail) {
  return CoreError::download(fmt::format(
      kSendFailed, job->shown_url(), fmt::format("error sending request for url ({}): {}", job->shown_url(), detail)));
}

// The transfer that just ended answered with a redirect: the attempt goes on to the next hop, or
// fails where the hop is refused. False for any other answer.
bool Lane::follow_redirect(Job* job) {
  auto location = net::redirect_location(job->easy);
  if (!location) return false;
  detach_transfer(job);
  const DownloadTask& task = job->task();
  if (job->redirects >= net::kMaxRedirects) {
    attempt_failed(job, send_failure(job, net::too_many_redirects_text()), false);
    return true;
  }
  auto first = net::read_url(task.url);
  // The transfer that answered: the task's URL or a hop read before, so it reads when the first does.
  auto answered = net::read_url(job->url);
  // A hop of a first URL the reader refused is refused as libcurl gave it.
  auto to = first && answered
                ? net::redirect_hop(*first, *answered, *location, static_cast<bool>(task.https_or_loopback))
                : Result<net::RedirectHop>(net::RedirectHop{net::Url{.text = *location}, false});
  if (!to) {
    attempt_failed(job, send_failure(job, to.error().message()), true);
    return true;
  }
  if (!to->allowed) {
    attempt_failed(job,
                   task.https_or_loopback ? task.https_or_loopback(to->url.text)
                                          : send_failure(job, net::refused_redirect_text(to->url.text)),
                   true);
    return true;
  }
  ++job->redirects;
  job->url = std::move(to->url.text);
  start_transfer(job);
  return true;
}

size_t Lane::on_header(char* data, size_t size, size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  std::string_view line(data, size * n);
  job->deadline = SteadyClock::now() + job->spec.timings.stall_timeout;
  if (job->body_started) return size * n;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    job->saw_location = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return size * n;
    if (status >= 300 && status < 400 && job->saw_location) return size * n;  // followed once it ends
    return begin_body(job, status) ? size * n : 0;
  }
  if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l')) {
    std::string name = util::ascii_lower(line.substr(0, 9));
    if (name == "location:") job->saw_location = true;
  }
  return size * n;
}

// The final response's headers are complete: decide on the status and where the body goes.
bool Lane::begin_body(Job* job, long status) {
  const DownloadTask& task = job->task();
  if (status < 200 || status > 299) {
    bool retryable = status == 408 || status == 429 || (status >= 500 && status <= 599);
    job->error = CoreError::download(fmt::format(kHttpStatus, job->shown_url(), net::status_text(status)));
    job->error_final = !retryable;
    return false;
  }
  if (task.expected_size) {
    job->total = task.expected_size;
  } else {
    curl_off_t length = -1;
    curl_easy_getinfo(job->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) job->total = static_cast<std::uint64_t>(length);
  }
  // Only an expected size bounds what is kept (see on_body), so only then is memory safe.
  job->buffered = task.expected_size && *task.expected_size <= kBufferedBodyMax;
  if (job->buffered) {
    job->body.reserve(static_cast<std::size_t>(*task.expected_size));
  } else {
    if (int err = create_part(*job, /*streamed=*/true)) {
      job->error = CoreError::download(fmt::format(kCreateFailed, job->part.string(), util::os_error_text(err)));
      job->error_final = true;
      return false;
    }
  }
  if (task.checksum) job->hasher.emplace(task.checksum->algorithm);
  job->bytes_done = 0;
  job->body_started = true;
  return true;
}

size_t Lane::on_body(char* data, size_t size, size_t n, void* user) {
  auto* job = static_cast<Job*>(user);
  size_t len = size * n;
  job->deadline = SteadyClock::now() + job->spec.timings.stall_timeout;
  if (!job->body_started) return len;  // body of a redirect, followed once it ends
  const auto& expected = job->task().expected_size;
  // Bytes past the expected size are counted but not stored: the size check fails the attempt
  // anyway, and an endless body must not fill the disk (or the memory).
  size_t keep = len;
  if (expected) {
    std::uint64_t room = job->bytes_done >= *expected ? 0 : *expected - job->bytes_done;
    if (room < keep) keep = static_cast<size_t>(room);
  }
  if (job->buffered) {
    job->body.append(data, keep);
  } else if (int err = job->file.write(std::string_view(data, keep))) {
    job->error = CoreError::download(fmt::format(kWriteFailed, job->part.string(), util::os_error_text(err)));
    job->error_final = true;
    return 0;
  }
  if (job->hasher && keep) job->hasher->update(data, keep);
  job->bytes_done += len;
  if (job->spec.progress) {
    try {
      job->spec.progress(job->bytes_done, job->total);
    } catch (...) {
      job->panic = panic_description(job->id, std::current_exception());
      return 0;
    }
  }
  return len;
}

void Lane::close_part(Job* job) {
  job->file.discard();
  std::string().swap(job->body);
}

void Lane::detach_transfer(Job* job) {
  transfers_.erase(job);
  if (job->easy) {
    curl_multi_remove_handle(multi_, job->easy);
    spare_handles_.push_back(job->easy);
    job->easy = nullptr;
  }
}

// What went wrong while the transfer ran: an error a callback recorded, or libcurl's own.
std::optional<AttemptFailure> Lane::transfer_failure(Job* job, CURLcode rc) {
  if (job->error) return AttemptFailure{*job->error, job->error_final};
  if (rc == CURLE_OK) return std::nullopt;
  std::string detail = job->errbuf[0] ? std::string(job->errbuf) : std::string(curl_easy_strerror(rc));
  if (job->body_started) {
    return AttemptFailure{CoreError::download(fmt::format(kReadFailed, job->shown_url(),
                                                          fmt::format("error reading response body: {}", detail))),
                          false};
  }
  return AttemptFailure{send_failure(job, detail), false};
}

// A streamed body is closed before its checks; a buffered one is checked before it is written.
// No fsync: a torn file after a power cut fails its size or digest check and is fetched again.
std::optional<AttemptFailure> Lane::close_streamed_body(Job* job) {
  if (int err = job->file.close()) {
    return AttemptFailure{CoreError::download(fmt::format(kWriteFailed, job->part.string(), util::os_error_text(err))),
                          true};
  }
  return std::nullopt;
}

// The body's size and digest against what the task expects.
std::optional<AttemptFailure> Lane::check_body(Job* job) {
  const DownloadTask& task = job->task();
  if (task.expected_size && *task.expected_size != job->bytes_done) {
    return AttemptFailure{
        CoreError::download(fmt::format(kSizeMismatch, job->shown_url(), *task.expected_size, job->bytes_done)), false};
  }
  if (task.checksum) {
    std::string digest = std::move(*job->hasher).finish();
    job->hasher.reset();
    if (!digest_matches(digest, task.checksum->expected_hash)) {
      return AttemptFailure{CoreError::download(fmt::format(kChecksumMismatch, job->shown_url(),
                                                            hash_algorithm_name(task.checksum->algorithm))),
                            false};
    }
  }
  return std::nullopt;
}

std::optional<AttemptFailure> Lane::write_buffered_body(Job* job) {
  if (int err = create_part(*job, /*streamed=*/false)) {
    return AttemptFailure{CoreError::download(fmt::format(kCreateFailed, job->part.string(), util::os_error_text(err))),
                          true};
  }
  int err = job->file.write(job->body);
  if (int closed = job->file.close(); err == 0) err = closed;
  if (err != 0) {
    return AttemptFailure{CoreError::download(fmt::format(kWriteFailed, job->part.string(), util::os_error_text(err))),
                          true};
  }
  std::string().swap(job->body);
  return std::nullopt;
}

std::optional<AttemptFailure> Lane::move_into_place(Job* job) {
  const DownloadTask& task = job->task();
  if (int err = job->file.move_to(task.dest_path)) {
    return AttemptFailure{
        CoreError::download(fmt::format(kMoveFailed, task.dest_path.string(), util::os_error_text(err))), true};
  }
  return std::nullopt;
}

void Lane::end_attempt(Job* job, CURLcode rc) {
  if (job->panic) {
    close_part(job);
    finish(job, abnormal(*job->panic));
    return;
  }
  std::optional<AttemptFailure> failure = transfer_failure(job, rc);
  if (!failure) failure = close_streamed_body(job);
  if (!failure) failure = check_body(job);
  if (!failure && job->buffered) failure = write_buffered_body(job);
  if (!failure) failure = move_into_place(job);
  if (failure) {
    close_part(job);
    attempt_failed(job, std::move(failure->error), failure->final);
    return;
  }
  if (job->spec.progress) {
    try {
      job->spec.progress(job->bytes_done, job->bytes_done);
    } catch (...) {
      finish(job, abnormal(panic_description(job->id, std::current_exception())));
      return;
    }
  }
  finish(job, ok());
}

void Lane::attempt_failed(Job* job, CoreError error, bool final) {
  if (final) {
    finish(job, failed(std::move(error)));
    return;
  }
  spdlog::warn(kAttemptFailedLog, job->attempt, kAttempts, job->shown_url(), error.display());
  if (job->attempt >= kAttempts) {
    finish(job, failed(std::move(error)));
    return;
  }
  auto wait = job->spec.timings.first_backoff * (1 << (job->attempt - 1));
  timers_.emplace(SteadyClock::now() + wait, job);
}

void Lane::check_stalls() {
  auto now = SteadyClock::now();
  std::vector<Job*> stalled;
  // From the start of each transfer, not only once a body has begun: a host that takes the
  // connection and never answers would otherwise hold the attempt, and whatever lock its caller
  // holds, for as long as the process lives.
  for (Job* job : transfers_)
    if (now >= job->deadline) stalled.push_back(job);
  for (Job* job : stalled) {
    detach_transfer(job);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(job->spec.timings.stall_timeout).count();
    job->error = CoreError::download(fmt::format(kStalled, job->shown_url(), secs));
    job->error_final = false;
    end_attempt(job, CURLE_OK);
  }
}

void Lane::fire_timers() {
  auto now = SteadyClock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Job* job = timers_.begin()->second;
    timers_.erase(timers_.begin());
    start_attempt(job);
  }
}

long Lane::poll_timeout_ms() const {
  if (!ready_.empty()) return 0;
  auto now = SteadyClock::now();
  auto next = now + std::chrono::seconds(1);
  if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
  for (Job* job : transfers_) next = std::min(next, job->deadline);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return ms < 0 ? 0 : static_cast<long>(ms);
}

void Lane::loop() {
  std::deque<std::function<void()>> work;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      work.swap(inbox_);
    }
    for (auto& fn : work) fn();
    work.clear();
    // Begun outside the transfer callbacks: a job that finds its file present finishes at once,
    // and its successor must not nest inside it.
    while (!ready_.empty()) {
      Job* job = ready_.front();
      ready_.pop_front();
      begin(job);
    }
    fire_timers();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Job* job = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
      CURLcode rc = msg->data.result;
      if (!job) continue;
      if (!job->body_started && !job->error && !job->panic && rc == CURLE_OK) {
        if (follow_redirect(job)) continue;
        // A 2xx answer whose header block ended without our seeing it: decide on its status now.
        long status = 0;
        curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
        begin_body(job, status);
      }
      detach_transfer(job);
      end_attempt(job, rc);
    }
    check_stalls();
    while (!ready_.empty()) {
      Job* job = ready_.front();
      ready_.pop_front();
      begin(job);
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll_timeout_ms()), nullptr);
  }
}

}  // namespace torv::download::detail
