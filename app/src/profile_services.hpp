#pragma once
// The handles the profile operations need, taken from the application state; shared by the
// profile commands and the profile routes of the local API.

#include "app/src/app_state.hpp"
#include "core/profile/operations.hpp"

namespace torv::app {

inline profile::ProfileServices profile_services(AppState& s) {
  return profile::ProfileServices{*s.db, *s.runs, *s.events, s.data_dir, s.rt};
}

}  // namespace torv::app
