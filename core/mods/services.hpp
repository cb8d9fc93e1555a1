#pragma once
// The mods of a profile, behind both doors (IPC commands and local-API routes), one header per
// part: the guards every change starts with, the local files and the lists (guards.hpp),
// catalogue installs with their dependencies (install.hpp), enabling, disabling and removal
// (changes.hpp), import of local JARs (import.hpp), the update check and updates (updates.hpp).
// This one holds the handles they all work with.
//
// Failures display as the caller answers with them: a lower core error as it is, or the
// operation's own message (a Mods error, shown without prefix). The database lock is taken only around single store
// calls, never across a catalogue request, file work or an event; file work runs on the blocking pool one step at a
// time. Every successful change ends with "profile-mods-changed".

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/mods/client.hpp"
#include "core/os/files.hpp"
#include "core/os/key_lock.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"

namespace torv::mods {

// One lock per profile around everything that writes its mods folder (installs with their
// dependencies, updates, toggles, removals, imports, an experience's new revision), held by this
// process or another on the same data folder.
inline os::KeyLocks profile_mods_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "profile-mods");
}

// What the operations use of the application.
struct ModServices {
  state::Database& db;
  run::RunRegistry& runs;
  runtime::EventSink& events;
  const net::HttpClient& http;
  std::string api_base;  // the catalogue's API root (modrinth_api_base)
  // profile_mods_locks of the data folder; each change holds its profile's from its guard on.
  os::KeyLocks profile_mods;
  // Blocking pool for file work; null runs it on the caller's thread.
  runtime::Runtime* rt = nullptr;
  const runtime::Clock* clock = &runtime::system_clock();
  download::DownloadTimings download_timings{};
  // Runs between the import's checks and its link pass (tests put a file in the way here).
  std::function<void()> before_import_links;
  // Writes the import's copies (null: os::write_all); tests make it fail as a full disk does.
  os::WriteAll import_write;

  ModrinthApi api() const {
    return ModrinthApi{http.with_low_speed_window(download_timings.request_low_speed_window), api_base};
  }
};

namespace detail {
// Runs `fn` (returning Result<T>, its error the system's text) on the blocking pool; a task
// that cannot complete answers "background task failed" as a mods failure.
template <class F>
auto on_blocking(ModServices& s, F&& fn) -> decltype(fn()) {
  return runtime::run_blocking_or_fail(s.rt, std::forward<F>(fn), CoreError::mods(runtime::kBackgroundTaskFailed));
}
}  // namespace detail

}  // namespace torv::mods
