/*
 * Asks the platform for new builds of a generated mod and follows them until they are ready,
 * failed or out of time. request_iteration sends the request, stores a row and starts a poller,
 * which queries the platform at an interval, writes status changes to the row and emits them as
 * events. The poller registry is shared state: it keeps one poller per iteration and holds the
 * pending timers so that a shutdown can cancel them. resume_iteration_polls starts pollers again
 * from the stored rows. Installing a finished JAR is left to apply_iteration.
 */
#include "core/library/iterations.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/auth/quillory.hpp"
#include "core/instance/artifact.hpp"
#include "core/json/write.hpp"
#include "core/library/platform.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::library {

namespace {

// Log lines of one iteration carry its id as a trailing field.
void warn_for(const std::string& iteration_id, const std::string& message) {
  spdlog::warn("{} iteration_id={}", message, iteration_id);
}

void emit_status(const IterationServices& svc, const IterationStatusEvent& event) {
  if (svc.events) svc.events->emit(kIterationStatusEvent, json::to_json(event));
}

// An unset token source and a source that yields nothing give the same not-signed-in error.
Result<std::string> token_or_text(const IterationServices& svc) {
  auto token = svc.token ? svc.token() : std::nullopt;
  if (!token) return fail(CoreError::library(auth::kNotSignedInToQuillory));
  return std::move(*token);
}

}  // namespace

// ---- poller registry -----------------------------------------------------------------------

bool PollerRegistry::claim(const std::string& iteration_id) {
  // The test and the insert happen under one lock, so of two callers with the same id just one
  // gets true. After stop_all the answer is false for any id.
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  return ids_.insert(iteration_id).second;
}

// Drops the claim and the timer handle together, so the same iteration can be claimed again later.
void PollerRegistry::release(const std::string& iteration_id) {
  std::lock_guard lock(mutex_);
  ids_.erase(iteration_id);
  waits_.erase(iteration_id);
}

void PollerRegistry::set_wait(const std::string& iteration_id, runtime::Runtime::TimerHandle wait) {
  std::lock_guard lock(mutex_);
  // Covers a cycle that passed its stopping check just before stop_all ran: its new timer is not
  // in the map stop_all went through, so it is cancelled here.
  if (stopping_) {
    wait.cancel();
    return;
  }
  waits_[iteration_id] = std::move(wait);
}

bool PollerRegistry::polling(const std::string& iteration_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(iteration_id);
}

void PollerRegistry::stop_all() {
  std::lock_guard lock(mutex_);
  // Set under the same lock that claim and set_wait take, so no poller or timer can be registered
  // after the loop below has run.
  stopping_ = true;
  for (auto& [id, wait] : waits_) wait.cancel();
  waits_.clear();
}

bool PollerRegistry::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// ---- mod library ---------------------------------------------------------------------------

bool is_library_mod(const TorvMod& mod) {
  // Compares without regard to ASCII case, and the platform test only excludes: "Minecraft" with
  // "Bedrock" is dropped, while "Minecraft" with any other platform text, even an empty one, is
  // kept.
  return util::ascii_lower(mod.game) == "minecraft" && util::ascii_lower(mod.platform) != "bedrock";
}

Result<std::vector<TorvMod>> get_mod_library(const IterationServices& svc) {
  auto token = token_or_text(svc);
  if (!token) return fail(std::move(token).error());
  auto list = library::list_mods(svc.platform, *token, std::nullopt, std::nullopt);
  if (!list) return fail(std::move(list).error());
  std::vector<TorvMod> kept;
  for (auto& mod : list->mods)
    if (is_library_mod(mod)) kept.push_back(std::move(mod));
  return kept;
}

// ---- request -------------------------------------------------------------------------------

IterateRequest iterate_request_body(const RequestIterationArgs& args) {
  IterateRequest body;
  body.prior_version = args.prior_version;
  body.error_logs = args.log_tail;
  // A note of nothing but white space counts as no note: "  " leaves user_note unset, and " fix it
  // " is sent as "fix it".
  if (args.user_note) {
    std::string_view note = util::trim_unicode(*args.user_note);
    if (!note.empty()) body.user_note = std::string(note);
  }
  body.crash_summary = args.crash_summary;
  body.mod_side = args.mod_side;
  return body;
}

// The order is request, row, poller. The row needs the id the platform hands out, and the poller
// updates the row by that id, so the row has to exist before polling starts.
Result<std::string> request_iteration(const IterationServices& svc, const RequestIterationArgs& args) {
  auto token = token_or_text(svc);
  if (!token) return fail(std::move(token).error());
  const IterateRequest body = iterate_request_body(args);
  auto answer = iterate_mod(svc.platform, *token, args.generation_id, body);
  if (!answer) return fail(std::move(answer).error());
  // Declared outside the `if` because the row holds string views: `crash`, `body` and `answer`
  // must all live until the insert is done.
  std::optional<std::string> crash;
  if (args.crash_summary) crash = json::write(*args.crash_summary);
  library::NewPendingIteration row{answer->iteration_id, args.instance_id, answer->generation_id, args.prior_version,
                                   answer->expected_version};
  // Taken from the request body rather than from the arguments, so the stored note is the trimmed
  // one that was sent.
  if (body.user_note) row.user_note = *body.user_note;
  if (crash) row.crash_summary = *crash;
  auto stored = svc.db->with([&](state::Connection& c) { return library::insert_pending_iteration(c, row); });
  if (!stored) return fail(std::move(stored).error());
  // The result is not needed: if no poller starts, the row is still pending and
  // resume_iteration_polls will pick it up.
  spawn_iteration_poller(svc,
                         {answer->iteration_id, args.instance_id, answer->generation_id, answer->expected_version});
  return answer->iteration_id;
}

// ---- poller --------------------------------------------------------------------------------

namespace {

// Follows one iteration. Each scheduled timer holds a shared pointer to the poller, which keeps it
// alive between cycles. A cycle schedules its successor only after its own checks are done, so
// last_ and expected_ need no lock.
class Poller : public std::enable_shared_from_this<Poller> {
 public:
  Poller(IterationServices svc, PollerStart start) : svc_(std::move(svc)), start_(std::move(start)) {
    svc_.platform.low_speed_window = svc_.timings.low_speed_window;
    expected_ = start_.expected_version;
  }

  void begin() {
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the limit.
    started_ = svc_.monotonic();
    cycle();
  }

 private:
  enum class Next { Wait, End };

  void cycle() {
    // Both ways out go through finish, which frees the id; a shutdown ends the poller without
    // changing the row, so a later resume can continue it.
    if (svc_.pollers->stopping()) return finish();
    if (run_cycle() == Next::End) return finish();
    auto self = shared_from_this();
    // The handle goes to the registry so that stop_all can cancel the wait instead of letting it
    // run out.
    svc_.pollers->set_wait(start_.iteration_id, svc_.rt->schedule(svc_.timings.interval, [self] { self->cycle(); }));
  }

  void finish() { svc_.pollers->release(start_.iteration_id); }

  Next run_cycle() {
    // Checked before the platform is asked. Cycles without a token or with a failed request count
    // towards the limit too, since started_ does not move.
    auto elapsed = svc_.monotonic() - started_;
    if (elapsed > svc_.timings.limit) {
      time_out();
      return Next::End;
    }
    auto token = svc_.token ? svc_.token() : std::nullopt;
    // Being signed out does not fail the iteration: the row keeps its status and the next cycle
    // tries again. A failed status request below is treated the same way.
    if (!token) {
      warn_for(start_.iteration_id, kNoTokenPausingLog);
      return Next::Wait;
    }
    auto answer = get_iteration_status(svc_.platform, *token, start_.generation_id, start_.iteration_id);
    if (!answer) {
      warn_for(start_.iteration_id, fmt::format(kPollerFailedLog, answer.error().display()));
      return Next::Wait;
    }
    using library::IterationStatus;
    // Ready wins if both flags are set; with neither set the build counts as processing.
    IterationStatus status = answer->ready    ? IterationStatus::Ready
                             : answer->failed ? IterationStatus::Failed
                                              : IterationStatus::Processing;
    std::int32_t version = expected_;
    if (status == IterationStatus::Ready) version = ready_version(*token);
    // Repeated answers are not written again: processing, processing, ready gives two writes and
    // two events.
    if (last_ == status) return Next::Wait;
    last_ = status;
    // Stored before the status is written and emitted, so whoever reacts to the ready event finds
    // the real version. If 3 was expected and the file name says 4, both the row and the event
    // carry 4.
    if (version != expected_) {
      expected_ = version;
      (void)svc_.db->with([&](state::Connection& c) {
        return library::set_iteration_expected_version(c, start_.iteration_id, version);
      });
    }
    // When the platform gives no message, the empty optional leaves an error already stored in the
    // row as it was.
    write_and_emit(status, answer->error_message, answer->error_message);
    return status == IterationStatus::Processing ? Next::Wait : Next::End;
  }

  // The version the finished JAR carries, read from the latest artifact's file name.
  std::int32_t ready_version(const std::string& token) {
    // Passing no version asks for the latest artifact. A failed lookup or a name without a version
    // does not hold back the ready status; the expected version is used instead.
    auto latest = library::get_mod_download_url(svc_.platform, token, start_.generation_id, std::nullopt);
    if (!latest) {
      warn_for(start_.iteration_id, fmt::format(kReadyVersionUnresolvedLog, latest.error().display()));
      return expected_;
    }
    return instance::parse_artifact_version(latest->file_name).value_or(expected_);
  }

  // Takes two error texts because a timeout words the stored and the emitted one differently. The
  // event goes out whatever the result of the write.
  void write_and_emit(library::IterationStatus status, const std::optional<std::string>& stored_error,
                      const std::optional<std::string>& event_error) {
    const std::int64_t now = std::max<std::int64_t>(0, svc_.clock->unix_seconds());
    (void)svc_.db->with([&](state::Connection& c) {
      return library::update_iteration_status(c, start_.iteration_id, status, stored_error, now);
    });
    emit_status(svc_, {start_.iteration_id, start_.instance_id, start_.generation_id,
                       std::string(library::iteration_status_text(status)), event_error, expected_});
  }

  // Marks the row failed, which takes it off the active list, so a later resume does not poll it
  // again.
  void time_out() {
    write_and_emit(library::IterationStatus::Failed, std::string(kPollingTimedOutStored),
                   std::string(kPollingTimedOutEvent));
  }

  IterationServices svc_;
  PollerStart start_;
  std::chrono::steady_clock::time_point started_;
  // Empty until the first answer, so that the first status is always reported, even if it is
  // processing.
  std::optional<library::IterationStatus> last_;
  std::int32_t expected_ = 0;
};

}  // namespace

bool spawn_iteration_poller(const IterationServices& svc, PollerStart start) {
  // The runtime is tested first, so an id is never claimed without a poller to release it. False
  // means no runtime, a shutdown under way, or an iteration that is already being polled.
  if (!svc.rt || !svc.pollers->claim(start.iteration_id)) return false;
  auto poller = std::make_shared<Poller>(svc, std::move(start));
  svc.rt->spawn([poller] { poller->begin(); });
  return true;
}

// ---- listing and resumption ----------------------------------------------------------------

Result<std::vector<library::PendingIteration>> list_iterations(const IterationServices& svc,
                                                               const std::optional<std::string>& instance_id) {
  auto rows = svc.db->with([&](state::Connection& c) { return library::list_pending_iterations(c, instance_id); });
  if (!rows) return fail(std::move(rows).error());
  return std::move(*rows);
}

// Returns the number of pollers started, not of rows found. Given a pending, a processing and a
// ready row the answer is 2, or 1 if one of the first two already has a poller.
Result<std::int64_t> resume_iteration_polls(const IterationServices& svc) {
  auto rows = svc.db->with([](state::Connection& c) { return library::list_active_iterations(c); });
  if (!rows) return fail(std::move(rows).error());
  std::int64_t started = 0;
  for (const auto& row : *rows) {
    // A ready row is active but has nothing left to poll for; it waits to be applied.
    if (row.status == library::IterationStatus::Ready) continue;
    if (spawn_iteration_poller(svc, {row.id, row.instance_id, row.generation_id, row.expected_version})) ++started;
  }
  return started;
}

}  // namespace torv::library
