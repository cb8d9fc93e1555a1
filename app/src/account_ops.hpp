#pragma once
// Game-account operations that need the application state (configuration, events), shared by
// the IPC commands and the local API routes.

#include "app/src/app_state.hpp"
#include "core/auth/accounts.hpp"

namespace torv::app {

// The device-code sign-in with the configured hosts; the prompt goes out as "mc-device-code".
Result<auth::MinecraftAccountInfo> login_minecraft(AppState& s);

}  // namespace torv::app
