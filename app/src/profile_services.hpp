#pragma once
// The handles the profile operations need, taken from the application state; shared by the
// profile commands and the profile routes of the local API.

#include "app/src/app_state.hpp"
#include "core/profile/operations.hpp"

namespace torv::app {

inline profile::ProfileServices profile_services(AppState& s) {
  // A state built without a window (tools, some tests) has no sink: its events go nowhere.
  static runtime::NullEventSink no_window;
  return profile::ProfileServices{*s.db, *s.runs, s.events ? *s.events : no_window, s.data_dir, s.rt};
}

}  // namespace torv::app
