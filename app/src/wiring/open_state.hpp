#pragma once
// Opening the application state: what start-up and the tools that run commands without the
// window share, the sweep of what interrupted work left in the data folder included.

#include <filesystem>
#include <memory>

#include "app/src/app_state.hpp"
#include "app/src/config.hpp"
#include "core/error.hpp"

namespace torv::app {

// Builds the state for a data directory with the given configuration; used by start-up (which
// has opened the database already) and by tools that run commands without the window (for
// which the data directory is prepared and data.db opened and migrated here). Start-up hands
// in the crash reporter it started first, so the process has one reporter (and one sender
// thread); without one, the reporter of the configuration's key is started here.
Result<std::shared_ptr<AppState>> open_app_state(const std::filesystem::path& data_dir, const AppConfig& config,
                                                 runtime::Runtime& rt, runtime::EventSink& events,
                                                 std::shared_ptr<state::Database> db = nullptr,
                                                 std::shared_ptr<analytics::CrashReporter> crash_reporter = nullptr);

}  // namespace torv::app
