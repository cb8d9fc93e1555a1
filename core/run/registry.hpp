#pragma once
// The run registry: the launcher's one record of the games (profile launches, mod test runs)
// it has started and not yet seen end, keyed by run id (a profile id or an instance id).
//
// Life of one id:
//   launch:  auto r = runs.reserve_launch(id);      // guard + reservation in one lock hold
//            if (!r) -> refuse with the text for r.error() (profile_launch_guard_text)
//            ... the whole launch pipeline, no registry lock held ...
//            auto handle = r->attach(stop_token, pid); // the game process exists now
//            // a failure before attach: the reservation's destructor frees the id
//   watcher: waits for the exit or stop_token; kills on a stop; then runs.remove_run(id, handle)
//   stop:    runs.request_run_stop(id)              // cancels the token (at most once)
//   delete:  auto d = runs.reserve_delete(id);      // refused while any entry holds the id
//
// A reservation keeps the id out of reach of a second launch (it gets the running text) and of
// a delete or duplicate, which refuse any id the registry holds. Every operation takes the one
// mutex for its own map work only; none waits on anything else while holding it. Lock order
// where the database is needed too: this registry first, then the database (none of these
// operations touches the database).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/cancel.hpp"

namespace torv::run {

inline constexpr const char* kAlreadyRunningMessage = "This instance is already running. Stop it first.";
inline constexpr const char* kStillStoppingMessage =
    "This instance is still shutting down. Wait a moment before launching it again.";
inline constexpr const char* kSentStopSignalLog = "Sent stop signal to instance {}";

// The value of one entry. Its fields are read and changed only under the registry's mutex;
// outside it a handle serves as the identity of an entry (see RunRegistry::remove_run).
struct RunHandle {
  enum class Phase {
    Starting,  // a launch reserved the id; its game process does not exist yet
    Running,   // the game process exists
    Deleting,  // a profile delete is removing the profile's files
  };
  Phase phase = Phase::Starting;
  // Stop signal to the run's watcher: present from the process start until the first stop
  // request takes it.
  std::optional<runtime::CancellationToken> stop_sender;
  // Set by the first stop request and never reset; the entry is removed instead. A stop asked
  // while Starting is delivered when the process is attached.
  bool stopping = false;
  // The game process, once it exists.
  std::optional<long> pid;
};

// What the guard finds under an id. Deleting is a delete's reservation.
enum class RunState { Absent, Running, Stopping, Deleting };

// The profile launch's refusal text for a state; none for Absent. A profile being deleted
// answers as it will once the delete is through.
std::optional<std::string> profile_launch_guard_text(RunState state);

inline constexpr const char* kModAlreadyRunningMessage = "This mod is already running. Stop it first.";
inline constexpr const char* kModStillStoppingMessage =
    "This mod is still shutting down. Wait a moment before launching it again.";
// A mod test run's refusal text for a state; none for Absent. An instance being deleted is on
// its way out, which a player sees as a run still shutting down.
std::optional<std::string> mod_launch_guard_text(RunState state);

// The refusal text of a delete or duplicate that found the id held. A delete holding it means the
// row is on its way out, so the loser of that race answers as if it were gone already
// (`not_found_text`); any run answers `busy_text`.
std::string change_guard_text(RunState state, std::string_view busy_text, std::string_view not_found_text);

class RunRegistry;

// An id held for a launch or a delete. Destroying (or releasing) it frees the id again unless
// a launch attached its process; it never touches an entry that is not its own.
class RunReservation {
 public:
  RunReservation(RunReservation&& o) noexcept;
  RunReservation& operator=(RunReservation&& o) noexcept;
  RunReservation(const RunReservation&) = delete;
  RunReservation& operator=(const RunReservation&) = delete;
  ~RunReservation();

  const std::string& id() const { return id_; }
  // The game process exists: the entry becomes a running one holding `stop` (and the pid).
  // When a stop was requested meanwhile, `stop` is cancelled at once. Returns the entry's
  // handle for the watcher's remove_run. Only for launch reservations; at most once. Returns
  // null when another run holds the id by then (its entry was removed by hand and the id
  // taken again): the caller then stops the process it started.
  std::shared_ptr<RunHandle> attach(runtime::CancellationToken stop, std::optional<long> pid = std::nullopt);
  // Frees the id now (the launch failed, the delete is done).
  void release();

 private:
  friend class RunRegistry;
  struct Shared;
  RunReservation(std::shared_ptr<Shared> shared, std::string id, std::shared_ptr<RunHandle> handle)
      : shared_(std::move(shared)), id_(std::move(id)), handle_(std::move(handle)) {}

  std::shared_ptr<Shared> shared_;
  std::string id_;
  std::shared_ptr<RunHandle> handle_;
  bool attached_ = false;
};

class RunRegistry {
 public:
  RunRegistry();
  RunRegistry(const RunRegistry&) = delete;
  RunRegistry& operator=(const RunRegistry&) = delete;

  RunState run_state(std::string_view id) const;
  // Whether any entry (starting, running, stopping or deleting) holds the id.
  bool contains(std::string_view id) const;

  // The launch guard: refuses with the state found when the id has an entry, else reserves
  // it (Starting) in the same lock hold, so two overlapping launches cannot both pass.
  std::expected<RunReservation, RunState> reserve_launch(const std::string& id);
  // Reserves the id for a delete; refuses when any entry holds it.
  std::expected<RunReservation, RunState> reserve_delete(const std::string& id);

  // Enters a run whose process already exists, without a prior reservation. Never replaces a
  // live entry: returns none when the id is taken.
  std::shared_ptr<RunHandle> register_run(const std::string& id, runtime::CancellationToken stop,
                                          std::optional<long> pid = std::nullopt);
  // Signals the run to stop: the first request on a running entry marks it stopping and
  // cancels its token (one info line); a request on a starting entry is kept and delivered at
  // attach. Otherwise nothing. Never fails.
  void request_run_stop(std::string_view id);
  // Forgets the id, whatever its entry holds.
  void remove_run(std::string_view id);
  // Forgets the id only while `handle` is its entry (the watcher of an earlier run cannot drop
  // a later one).
  void remove_run(std::string_view id, const std::shared_ptr<RunHandle>& handle);
  // Whether `handle` is still the entry stored under the id.
  bool holds(std::string_view id, const std::shared_ptr<RunHandle>& handle) const;
  // Ids whose game process exists (running or stopping), in no particular order.
  std::vector<std::string> running_ids() const;

 private:
  std::expected<RunReservation, RunState> reserve(const std::string& id, RunHandle::Phase phase);
  std::shared_ptr<RunReservation::Shared> shared_;
};

}  // namespace torv::run
