#pragma once
// The open party's realtime session: opening and closing the one connection of the open party,
// the forwarder that passes its traffic to the window as "party-realtime", and the log pump that
// feeds it the live game log. Start and stop run one at a time in the whole process.

#include <memory>
#include <optional>
#include <string>

#include "core/parties/realtime/connection.hpp"
#include "core/parties/realtime/pump.hpp"
#include "core/parties/runtime.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::state {
class Database;
}
namespace torv::log {
class LogBroadcast;
}

namespace torv::parties {

inline constexpr const char* kPartyRealtimeEvent = "party-realtime";
inline constexpr const char* kNoActiveDeployment = "No active deployment to launch";

using DeploymentSlot = runtime::Guarded<std::optional<std::string>>;

// Passes one event to the window. A hello or a deployment announcement also updates the
// deployment slot first, so a command that reads it after the window heard of a deployment sees it.
void emit_party_realtime_event(runtime::EventSink& events, const std::shared_ptr<DeploymentSlot>& deployment,
                               const realtime::RealtimeEvent& event);

// The sink of a new connection: `emit_party_realtime_event` on `events` and the party's
// deployment slot.
realtime::RealtimeEventSink party_realtime_forwarder(runtime::EventSink& events, const PartyRuntime& party);

// What a session needs besides the party's own slots.
struct PartySessionSetup {
  std::string ws_url;
  std::string party_id;
  // Asked on each connection attempt (a refresh may have replaced the token).
  realtime::RealtimeTokenSource tokens;
  realtime::ConnectionOptions connection;
  realtime::PumpOptions pump;
  runtime::EventSink& events;
  // The player's Minecraft identity comes from its active account.
  state::Database& db;
  // The live game log the pump reads; none: no pump.
  std::shared_ptr<log::LogBroadcast> logs;
  // Runs the pump as one of its workers.
  runtime::Runtime* rt = nullptr;
};

// Replaces whatever connection there was with one for the setup's party, queues the player's
// Minecraft identity on it (the connection sends it again on each reconnect) and starts the log
// pump.
void start_party_session(PartyRuntime& party, PartySessionSetup setup);

// Stops the pump and the connection (waiting for the connection's end) and forgets the
// deployment. Nothing running is fine.
void stop_party_session(PartyRuntime& party);

}  // namespace torv::parties
