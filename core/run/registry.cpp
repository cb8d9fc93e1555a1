/*
 * Tracks runs and deletes as entries in one mutex-guarded map, where the presence of an entry is
 * what blocks a second claim on its id. A claim inserts a fresh handle and hands back a
 * reservation; attaching a process turns that entry into a running one, and removal by id or by
 * handle ends it. Handles are compared by pointer, so a late release or removal from an earlier
 * run leaves a newer entry under the same id alone. Cancellation tokens are taken or chosen under
 * the lock but cancelled after it.
 */
#include "core/run/registry.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <unordered_map>

namespace torv::run {

// Owned jointly by the registry and its reservations through shared_ptr, so a reservation can
// still free its id after the registry object is gone.
struct RunReservation::Shared {
  // Together with std::equal_to<> this lets the map be searched by string_view without building a
  // std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<RunHandle>, Hash, std::equal_to<>> map;

  // The caller must hold `mutex`. The returned copy keeps the handle alive even if the entry is
  // erased later.
  std::shared_ptr<RunHandle> find(std::string_view id) const {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  }
};

namespace {

// The caller must hold the mutex. Starting has no state of its own: it reads as Running, or as
// Stopping once a stop was asked.
RunState state_of(const RunHandle& h) {
  if (h.phase == RunHandle::Phase::Deleting) return RunState::Deleting;
  return h.stopping ? RunState::Stopping : RunState::Running;
}

void send_stop(const std::string& id, const runtime::CancellationToken& token) {
  token.cancel();
  spdlog::info(kSentStopSignalLog, id);
}

}  // namespace

std::optional<std::string> profile_launch_guard_text(RunState state) {
  switch (state) {
    case RunState::Absent:
      return std::nullopt;
    case RunState::Running:
      return std::string(kAlreadyRunningMessage);
    case RunState::Stopping:
      return std::string(kStillStoppingMessage);
    case RunState::Deleting:
      return std::string("Instance not found");
  }
  return std::nullopt;
}

std::optional<std::string> mod_launch_guard_text(RunState state) {
  switch (state) {
    case RunState::Absent:
      return std::nullopt;
    case RunState::Running:
      return std::string(kModAlreadyRunningMessage);
    case RunState::Stopping:
    case RunState::Deleting:
      return std::string(kModStillStoppingMessage);
  }
  return std::nullopt;
}

std::string change_guard_text(RunState state, std::string_view busy_text, std::string_view not_found_text) {
  return std::string(state == RunState::Deleting ? not_found_text : busy_text);
}

// ---- RunReservation ----------------------------------------------------------------------

RunReservation::RunReservation(RunReservation&& o) noexcept
    : shared_(std::move(o.shared_)), id_(std::move(o.id_)), handle_(std::move(o.handle_)), attached_(o.attached_) {
  // Turns the moved-from reservation's release into a no-op, leaving one owner for the entry.
  o.attached_ = true;
}

RunReservation& RunReservation::operator=(RunReservation&& o) noexcept {
  if (this != &o) {
    // Frees the id held so far before taking over the other; otherwise its entry would stay in the
    // map with no reservation to remove it.
    release();
    shared_ = std::move(o.shared_);
    id_ = std::move(o.id_);
    handle_ = std::move(o.handle_);
    attached_ = o.attached_;
    o.attached_ = true;
  }
  return *this;
}

RunReservation::~RunReservation() { release(); }

void RunReservation::release() {
  if (attached_ || !shared_ || !handle_) return;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->map.find(id_);
    // The id may have been removed and claimed again since; only the entry with this very handle
    // is erased.
    if (it != shared_->map.end() && it->second == handle_) shared_->map.erase(it);
  }
  // Makes a second release, the destructor and a later attach do nothing.
  attached_ = true;
  handle_.reset();
}

std::shared_ptr<RunHandle> RunReservation::attach(runtime::CancellationToken stop, std::optional<long> pid) {
  if (attached_ || !shared_ || !handle_) return nullptr;
  bool stop_now = false;
  {
    // The check and the phase change share one lock hold, so a stop request falls either wholly
    // before (seen below as `stopping`) or wholly after (finds `stop_sender` set).
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->map.find(id_);
    if (it == shared_->map.end()) {
      // The entry was removed while starting: enter it again so that the watcher's removal
      // is what ends it.
      shared_->map.emplace(id_, handle_);
    } else if (it->second != handle_) {
      // Another run took the id meanwhile; a live entry is never replaced.
      attached_ = true;
      return nullptr;
    }
    handle_->phase = RunHandle::Phase::Running;
    handle_->pid = pid;
    if (handle_->stopping) {
      stop_now = true;  // the stop asked while starting is delivered now; nothing left to take
    } else {
      // Stored only when no stop is pending; request_run_stop ignores an entry already marked
      // stopping and would never take it.
      handle_->stop_sender = stop;
    }
  }
  // From here the destructor leaves the entry in place; it ends through remove_run.
  attached_ = true;
  if (stop_now) send_stop(id_, stop);
  return handle_;
}

// ---- RunRegistry -------------------------------------------------------------------------

RunRegistry::RunRegistry() : shared_(std::make_shared<RunReservation::Shared>()) {}

RunState RunRegistry::run_state(std::string_view id) const {
  std::lock_guard lock(shared_->mutex);
  auto h = shared_->find(id);
  return h ? state_of(*h) : RunState::Absent;
}

bool RunRegistry::contains(std::string_view id) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->find(id) != nullptr;
}

std::expected<RunReservation, RunState> RunRegistry::reserve(const std::string& id, RunHandle::Phase phase) {
  auto handle = std::make_shared<RunHandle>();
  handle->phase = phase;
  {
    std::lock_guard lock(shared_->mutex);
    // Refuses whatever the phase, so a launch is also turned away by a delete in progress, and a
    // delete by a launch still starting.
    if (auto h = shared_->find(id)) return std::unexpected(state_of(*h));
    shared_->map.emplace(id, handle);
  }
  return RunReservation(shared_, id, std::move(handle));
}

std::expected<RunReservation, RunState> RunRegistry::reserve_launch(const std::string& id) {
  return reserve(id, RunHandle::Phase::Starting);
}

std::expected<RunReservation, RunState> RunRegistry::reserve_delete(const std::string& id) {
  return reserve(id, RunHandle::Phase::Deleting);
}

// The handle is filled in before the lock because no other thread can see it until it is in the
// map.
std::shared_ptr<RunHandle> RunRegistry::register_run(const std::string& id, runtime::CancellationToken stop,
                                                     std::optional<long> pid) {
  auto handle = std::make_shared<RunHandle>();
  handle->phase = RunHandle::Phase::Running;
  handle->stop_sender = std::move(stop);
  handle->pid = pid;
  std::lock_guard lock(shared_->mutex);
  if (shared_->find(id)) return nullptr;
  shared_->map.emplace(id, handle);
  return handle;
}

void RunRegistry::request_run_stop(std::string_view id) {
  std::optional<runtime::CancellationToken> token;
  std::string key(id);
  {
    std::lock_guard lock(shared_->mutex);
    auto h = shared_->find(id);
    if (!h || h->stopping || h->phase == RunHandle::Phase::Deleting) return;
    // On a starting entry this flag is all that is recorded, as there is no token yet: the
    // exchange yields nothing, no signal is sent, and attach later finds the flag and cancels its
    // own token.
    h->stopping = true;
    token = std::exchange(h->stop_sender, std::nullopt);
  }
  // Cancelling only wakes waiters; done after the lock so no waiter runs under it.
  if (token) send_stop(key, *token);
}

// Also drops a starting entry; its reservation's attach then enters the same handle again, unless
// another run holds the id.
void RunRegistry::remove_run(std::string_view id) {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->map.find(id);
  if (it != shared_->map.end()) shared_->map.erase(it);
}

void RunRegistry::remove_run(std::string_view id, const std::shared_ptr<RunHandle>& handle) {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->map.find(id);
  if (it != shared_->map.end() && it->second == handle) shared_->map.erase(it);
}

bool RunRegistry::holds(std::string_view id, const std::shared_ptr<RunHandle>& handle) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->map.find(id);
  return it != shared_->map.end() && it->second == handle;
}

std::vector<std::string> RunRegistry::running_ids() const {
  std::vector<std::string> out;
  std::lock_guard lock(shared_->mutex);
  for (const auto& [id, h] : shared_->map)
    if (h->phase == RunHandle::Phase::Running) out.push_back(id);
  return out;
}

}  // namespace torv::run
