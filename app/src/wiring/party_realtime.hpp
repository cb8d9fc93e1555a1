#pragma once
// The open party's realtime session with the application state's handles: its platform
// sign-in, party URL, connection waits, live log and runtime.

#include <string>

#include "app/src/app_state.hpp"
#include "core/error.hpp"
#include "core/parties/session.hpp"

namespace torv::app {

// Starts the party's session (core/parties/session.hpp). Fails only without a platform sign-in
// (then nothing changes).
Result<void> start_party_realtime(AppState& s, const std::string& party_id);

// Stops the session. Nothing running is fine.
void stop_party_realtime(AppState& s);

}  // namespace torv::app
