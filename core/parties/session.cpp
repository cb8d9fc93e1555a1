#include "core/parties/session.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/log/live.hpp"
#include "core/parties/realtime/active_account.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

namespace rt = realtime;

namespace {

// Start and stop run one at a time. The slot's own lock is for short work only: the old
// connection is taken out under it and waited for outside it, so sends meanwhile find the slot
// empty and are told "Party realtime is not connected".
std::mutex& lifecycle_mutex() {
  static std::mutex m;
  return m;
}

void cancel_pump(PartyRuntime& party) {
  if (auto pump = party.pump->take()) pump->cancel();
}

void stop_connection(PartyRuntime& party) {
  std::unique_ptr<rt::RealtimeHandle> old = party.connection->take();
  if (old) rt::shutdown_realtime(*old);
}

void start_pump(PartyRuntime& party, const PartySessionSetup& setup) {
  if (!setup.logs) return;
  runtime::CancellationToken cancel;
  std::shared_ptr<log::LogReceiver> logs = setup.logs->subscribe();
  std::weak_ptr<rt::RealtimeSlot> slot = party.connection;
  // A worker of the runtime; it ends at the cancel, when the state is gone or at the runtime's
  // shutdown.
  setup.rt->spawn_worker(
      "torv-party-pump",
      [logs, slot, cancel, options = setup.pump](const runtime::CancellationToken&) {
        rt::realtime_pump(*logs, slot, cancel, options);
      },
      [cancel] { cancel.cancel(); });
  if (auto replaced = party.pump->with([&](auto& held) { return std::exchange(held, cancel); })) replaced->cancel();
}

void send_player_identity(rt::RealtimeHandle& handle, state::Database& db) {
  auto account = db.with([](state::Connection& c) { return rt::query_active_minecraft_account(c); });
  std::optional<std::string> mc_uuid;
  std::optional<std::string> mc_username;
  if (account) {
    mc_uuid = std::move(account->first);
    mc_username = std::move(account->second);
  }
  (void)rt::send_mc_info(handle.outbound(), std::move(mc_uuid), std::move(mc_username));
}

}  // namespace

void emit_party_realtime_event(runtime::EventSink& events, const std::shared_ptr<DeploymentSlot>& deployment,
                               const rt::RealtimeEvent& event) {
  if (const auto* in = std::get_if<rt::InboundEvent>(&event)) {
    std::optional<std::optional<std::string>> update;
    if (const auto* hello = std::get_if<rt::inbound::Hello>(in)) {
      update.emplace(hello->current_deployment ? std::optional(hello->current_deployment->deployment_id)
                                               : std::nullopt);
    } else if (const auto* announce = std::get_if<rt::inbound::DeploymentAnnounce>(in)) {
      update.emplace(announce->deployment_id);
    }
    // Set here, in the order the events came: a hello and the announcement right after it must
    // leave the announced deployment. The slot's lock is only ever held for a copy.
    if (update) deployment->set(std::move(*update));
  }
  events.emit_text(kPartyRealtimeEvent, rt::write_realtime_event(event));
}

rt::RealtimeEventSink party_realtime_forwarder(runtime::EventSink& events, const PartyRuntime& party) {
  return [events = &events, deployment = party.deployment_id](rt::RealtimeEvent event) {
    emit_party_realtime_event(*events, deployment, event);
  };
}

void start_party_session(PartyRuntime& party, PartySessionSetup setup) {
  std::lock_guard lifecycle(lifecycle_mutex());
  stop_connection(party);
  cancel_pump(party);
  party.deployment_id->set(std::nullopt);

  auto handle =
      rt::spawn_realtime_connection(setup.ws_url, setup.party_id, std::move(setup.tokens),
                                    party_realtime_forwarder(setup.events, party), std::move(setup.connection));
  send_player_identity(*handle, setup.db);

  std::unique_ptr<rt::RealtimeHandle> replaced =
      party.connection->with([&](auto& held) { return std::exchange(held, std::move(handle)); });
  replaced.reset();
  start_pump(party, setup);
}

void stop_party_session(PartyRuntime& party) {
  std::lock_guard lifecycle(lifecycle_mutex());
  cancel_pump(party);
  stop_connection(party);
  party.deployment_id->set(std::nullopt);
}

}  // namespace torv::parties
