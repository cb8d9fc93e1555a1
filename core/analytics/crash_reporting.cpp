/*
 * Turns launch errors and spooled fatal errors into redacted JSON and posts them from one
 * background thread. start_crash_reporting chooses the reporter: a key that does not parse gives
 * one that ignores captures, a valid one gives a reporter sharing a Delivery with its sender
 * thread. A capture builds the body on the caller's thread and queues it; the sender first queues
 * what the spool folder holds, then takes and posts one item at a time. The queue and the busy and
 * closed flags are guarded by one mutex, and one condition variable signals both new work and
 * idleness.
 */
#include "core/analytics/crash_reporting.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/analytics/fatal_errors.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/clock.hpp"

namespace torv::analytics {

namespace fs = std::filesystem;

namespace {

// The cast matters: the ctype functions are undefined for a negative char. An empty text passes,
// so callers check the length themselves.
bool all_of(std::string_view text, int (*is)(int)) {
  for (char c : text)
    if (!is(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  // Read as the transport reads it, so that the host checked is the host the reports go to.
  auto url = net::read_url(text);
  if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.empty()) return std::nullopt;
  // The user part is the public key. A password, query or fragment has no place in the report URL,
  // so a key with one is refused rather than silently shortened.
  if (!url->user || url->password || url->query || url->fragment) return std::nullopt;
  if (url->user->size() != 32 || !all_of(*url->user, std::isxdigit)) return std::nullopt;
  std::string_view project = url->path;
  if (!project.starts_with('/')) return std::nullopt;
  project.remove_prefix(1);
  // Digits only also rules out deeper paths: "/42" gives project "42", while "/a/42" is refused
  // for its letter and its second slash.
  if (project.empty() || !all_of(project, std::isdigit)) return std::nullopt;
  // Reports carry log text: in the clear they may only travel to this machine.
  if (!net::is_https_or_loopback(*url)) return std::nullopt;
  Dsn d;
  d.scheme = url->scheme;
  d.public_key = *url->user;
  // The port stays attached to the host, so report_url can join the parts as they are: host "h"
  // with port 8443 becomes "h:8443".
  d.host = url->port ? fmt::format("{}:{}", url->host, *url->port) : url->host;
  d.project_id = std::string(project);
  return d;
}

std::string report_url(const Dsn& dsn) { return dsn.scheme + "://" + dsn.host + "/api/" + dsn.project_id + "/reports"; }

std::string crash_report_body(const CrashReport& report, std::string_view release, const Redactor& redact) {
  // Reports are the one place where log text leaves the process: every text is redacted here.
  auto clean = [&](std::string_view s) { return redact(s); };
  // Tags and extra become objects, so when a key occurs twice the later value replaces the earlier
  // one.
  nlohmann::ordered_json tags = nlohmann::ordered_json::object();
  for (const auto& [k, v] : report.tags) tags[k] = clean(v);
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  for (const auto& [k, v] : report.extra) extra[k] = clean(v);
  nlohmann::ordered_json system = nlohmann::ordered_json::object();
  struct utsname u {};
  // When uname fails, "system" is still sent, as an empty object.
  if (uname(&u) == 0) {
    system["os"] = u.sysname;
    system["os_release"] = u.release;
    system["arch"] = u.machine;
  }
  nlohmann::ordered_json body;
  body["release"] = std::string(release);
  body["level"] = report.level;
  body["message"] = clean(report.message);
  body["tags"] = std::move(tags);
  body["extra"] = std::move(extra);
  body["time"] = report.time;
  body["system"] = std::move(system);
  // Log text may hold bytes that are not UTF-8. The replace handler writes U+FFFD for them, where
  // the default one would throw and lose the report.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The queue and sender thread of an active client.
struct Delivery {
  Dsn dsn;
  std::string release;
  Redactor redact;
  net::HttpClient http;
  std::size_t capacity;
  fs::path spool_dir;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<std::string, fs::path>> queue;  // body, spool file to delete after a 2xx
  // Tells an idle sender from one with a report in hand: an empty queue alone does not mean that
  // the last report has gone out.
  bool busy = false;
  // Set by close() and not cleared again. The sender still works through what is queued before it
  // ends.
  bool closed = false;
  // Cancelled when the reporter goes: the request in flight is aborted and the rest is dropped
  // (a spooled report stays for the next start).
  runtime::CancellationToken abandon;

  Delivery(Dsn d, std::string r, Redactor x, net::HttpClient h, std::size_t cap, fs::path spool)
      : dsn(std::move(d)),
        release(std::move(r)),
        redact(std::move(x)),
        http(std::move(h)),
        capacity(cap),
        spool_dir(std::move(spool)) {}

  bool post(const std::string& body) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = report_url(dsn);
    req.body = body;
    req.headers = {{"Content-Type", "application/json"}, {kCrashKeyHeader, dsn.public_key}};
    req.timeout = std::chrono::seconds(30);
    req.connect_timeout = std::chrono::seconds(10);
    // A request may take up to 30 seconds, far longer than the destructor waits, so the token has
    // to be able to abort it.
    req.cancel = &abandon;
    // The DSN passed for being https or this machine: so must every redirect of its reports.
    req.https_or_loopback = [](std::string_view url) { return CoreError::http(net::refused_redirect_text(url)); };
    auto res = http.send(req);
    if (!res) {
      spdlog::debug("crash report not delivered: {}", res.error().message);
      return false;
    }
    if (!res->ok()) spdlog::debug("crash report not delivered: {}", res->status_text());
    return res->ok();
  }

  void queue_spooled_reports() {
    std::error_code ec;
    if (spool_dir.empty() || !fs::is_directory(spool_dir, ec)) return;
    std::lock_guard lock(mutex);
    for (const auto& entry : fs::directory_iterator(spool_dir, ec)) {
      // A file that finds the queue full is left on disk for a later start: with capacity 64, an
      // empty queue and 70 valid spool files, 64 are queued and 6 stay.
      if (entry.path().extension() != kSpoolExtension || queue.size() >= capacity) continue;
      auto report = read_spooled_report(entry.path());
      if (!report) continue;
      // The crash belongs to the release that wrote the file, which may differ from the running
      // one after an update.
      const std::string& rel = report->second.empty() ? release : report->second;
      queue.emplace_back(crash_report_body(report->first, rel, redact), entry.path());
    }
  }

  void run() {
    queue_spooled_reports();
    for (;;) {
      std::pair<std::string, fs::path> item;
      {
        std::unique_lock lock(mutex);
        // Reached at the start and after each post. Clearing the flag and notifying under the lock
        // lets a waiting close() see that the sender is idle.
        busy = false;
        cv.notify_all();
        cv.wait(lock, [&] { return !queue.empty() || closed; });
        // The queue can be empty here only after close(). A cancelled token ends the thread even
        // with reports left.
        if (queue.empty() || abandon.cancelled()) return;
        item = std::move(queue.front());
        queue.pop_front();
        // Set under the same lock as the pop, so close() cannot find the queue empty and the
        // sender idle while a report is in hand.
        busy = true;
      }
      // Posting runs without the lock, so captures can queue during a slow request. A failed
      // report is not queued again in this run; its spool file, if it has one, stays.
      if (post(item.first) && !item.second.empty()) {
        std::error_code ec;
        fs::remove(item.second, ec);
      }
    }
  }
};

class DeliveringReporter : public CrashReporter {
 public:
  explicit DeliveringReporter(std::shared_ptr<Delivery> d) : d_(std::move(d)) {
    // Set before the thread exists: a close() right after construction would otherwise find
    // nothing to wait for and return at once.
    d_->busy = true;  // until the thread has looked at the spool
    sender_ = std::thread([d = d_] {
      pthread_setname_np(pthread_self(), "torv-crash-send");
      d->run();
    });
  }
  // The sender gets the usual bound to finish, then gives up what is left and is joined: it
  // never outlives the reporter.
  ~DeliveringReporter() override {
    // The order matters: close() sets the flag that wakes a sender waiting for work, which
    // cancelling the token does not do. Without it the join could wait forever.
    close(std::chrono::seconds(2));
    d_->abandon.cancel();
    if (sender_.joinable()) sender_.join();
  }

  bool active() const override { return true; }
  std::string release() const override { return d_->release; }

  void capture_launch_error(const runtime::LaunchErrorReport& e) override {
    CrashReport r;
    r.level = "error";
    r.message = e.title;
    r.tags = {{"torv.source", "launch_error"}, {"torv.error_code", e.code}};
    r.extra = {{"title", e.title}, {"explanation", e.explanation}, {"remediation", e.remediation}, {"raw", e.raw}};
    r.time = runtime::system_clock().unix_seconds();
    // Redaction and JSON are done before taking the lock, which then covers only the push.
    std::string body = crash_report_body(r, d_->release, d_->redact);
    {
      std::lock_guard lock(d_->mutex);
      if (d_->closed) return;
      // When the queue is full the new report is dropped and the older ones are kept.
      if (d_->queue.size() >= d_->capacity) {
        spdlog::debug("crash report dropped: the queue is full");
        return;
      }
      d_->queue.emplace_back(std::move(body), fs::path());
    }
    d_->cv.notify_all();
  }

  void close(std::chrono::milliseconds bound) override {
    std::unique_lock lock(d_->mutex);
    d_->closed = true;
    d_->cv.notify_all();
    // Waiting releases the mutex, so the sender can go on draining. Running out of time cancels
    // nothing, and calling close() again is allowed, as the destructor does.
    d_->cv.wait_for(lock, bound, [&] { return d_->queue.empty() && !d_->busy; });
  }

 private:
  std::shared_ptr<Delivery> d_;
  std::thread sender_;
};

class InactiveReporter : public CrashReporter {
 public:
  explicit InactiveReporter(std::string release) : release_(std::move(release)) {}
  bool active() const override { return false; }
  std::string release() const override { return release_; }
  void capture_launch_error(const runtime::LaunchErrorReport&) override {}
  void close(std::chrono::milliseconds) override {}

 private:
  std::string release_;
};

}  // namespace

std::shared_ptr<CrashReporter> start_crash_reporting(std::string_view dsn, std::string_view release, Redactor redact,
                                                     const CrashOptions& options) {
  auto parsed = parse_dsn(dsn);
  if (!parsed) return std::make_shared<InactiveReporter>(std::string(release));
  // Happens only for a valid key, so an inactive reporter installs no signal handlers.
  if (!options.spool_dir.empty() && options.catch_fatal_errors)
    install_fatal_error_handlers(options.spool_dir, release);
  // A capacity of 0 is raised to 1, since otherwise every report would be dropped as over the
  // limit.
  auto d = std::make_shared<Delivery>(
      *parsed, std::string(release), std::move(redact),
      net::HttpClient({std::string("Torv/" TORV_PROGRAM_VERSION " (crash reports)"), options.extra_ca_file}),
      std::max<std::size_t>(options.queue_capacity, 1), options.spool_dir);
  return std::make_shared<DeliveringReporter>(std::move(d));
}

}  // namespace torv::analytics
