#pragma once
// The application's side of the party realtime connection: opening and closing the one
// connection of the open party, the forwarder that passes its traffic to the window as
// "party-realtime", and the log pump that feeds it the live game log.

#include <memory>
#include <optional>
#include <string>

#include "app/src/app_state.hpp"
#include "core/error.hpp"
#include "core/parties/realtime/connection.hpp"

namespace torv::app {

inline constexpr const char* kPartyRealtimeEvent = "party-realtime";
inline constexpr const char* kNoActiveDeployment = "No active deployment to launch";

using DeploymentSlot = runtime::Guarded<std::optional<std::string>>;

// Passes one event to the window. A hello or a deployment announcement also updates the
// deployment slot first, so a command that reads it after the window heard of a deployment sees it.
void emit_party_realtime_event(runtime::EventSink& events, const std::shared_ptr<DeploymentSlot>& deployment,
                               const parties::realtime::RealtimeEvent& event);

// The sink of a new connection: `emit_party_realtime_event` on the state's events and
// deployment slot.
parties::realtime::RealtimeEventSink party_realtime_forwarder(AppState& s);

// Replaces whatever connection there was with one for `party_id`, queues the player's
// Minecraft identity on it (the connection sends it again on each reconnect) and starts the log
// pump. Fails only without a platform sign-in (then nothing changes).
Result<void> start_party_realtime(AppState& s, const std::string& party_id);

// Stops the pump and the connection (waiting for the connection's end) and forgets the
// deployment. Nothing running is fine.
void stop_party_realtime(AppState& s);

}  // namespace torv::app
