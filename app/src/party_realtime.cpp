#include "app/src/party_realtime.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/src/wiring/services.hpp"
#include "core/log/live.hpp"
#include "core/parties/realtime/active_account.hpp"
#include "core/parties/realtime/pump.hpp"
#include "core/state/db.hpp"

namespace torv::app {

namespace rt = parties::realtime;

namespace {

// Start and stop run one at a time. The slot's own lock is for short work only: the old
// connection is taken out under it and waited for outside it, so sends meanwhile find the slot
// empty and are told "Party realtime is not connected".
std::mutex& lifecycle_mutex() {
  static std::mutex m;
  return m;
}

void cancel_pump(AppState& s) {
  if (auto pump = s.party.pump->take()) pump->cancel();
}

void stop_connection(AppState& s) {
  std::unique_ptr<rt::RealtimeHandle> old = s.party.connection->take();
  if (old) rt::shutdown_realtime(*old);
}

void start_pump(AppState& s) {
  if (!s.log_tx) return;
  runtime::CancellationToken cancel;
  std::shared_ptr<log::LogReceiver> logs = s.log_tx->subscribe();
  std::weak_ptr<rt::RealtimeSlot> slot = s.party.connection;
  // A worker of the runtime; it ends at the cancel, when the state is gone or at the runtime's
  // shutdown.
  s.rt->spawn_worker(
      "torv-party-pump",
      [logs, slot, cancel, options = s.timings.party_pump](const runtime::CancellationToken&) {
        rt::realtime_pump(*logs, slot, cancel, options);
      },
      [cancel] { cancel.cancel(); });
  if (auto replaced = s.party.pump->with([&](auto& held) { return std::exchange(held, cancel); })) replaced->cancel();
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

rt::RealtimeEventSink party_realtime_forwarder(AppState& s) {
  return [events = s.events, deployment = s.party.deployment_id](rt::RealtimeEvent event) {
    emit_party_realtime_event(*events, deployment, event);
  };
}

Result<void> start_party_realtime(AppState& s, const std::string& party_id) {
  TORV_TRY(std::string token, require_quillory_token(s));
  std::lock_guard lifecycle(lifecycle_mutex());
  stop_connection(s);
  cancel_pump(s);
  s.party.deployment_id->set(std::nullopt);

  // Each attempt asks for the token afresh (a refresh may have replaced it); the first one is
  // the token just checked.
  auto first = std::make_shared<std::optional<std::string>>(std::move(token));
  rt::RealtimeTokenSource tokens = [&s, first]() -> Result<std::string> {
    if (*first) return std::exchange(*first, std::nullopt).value();
    return require_quillory_token(s);
  };
  rt::ConnectionOptions options = s.timings.party_connection;
  if (options.extra_ca_file.empty()) options.extra_ca_file = s.http.extra_ca_file();
  auto handle = rt::spawn_realtime_connection(s.party_ws_url, party_id, std::move(tokens), party_realtime_forwarder(s),
                                              std::move(options));

  auto account = s.db->with([](state::Connection& c) { return rt::query_active_minecraft_account(c); });
  std::optional<std::string> mc_uuid;
  std::optional<std::string> mc_username;
  if (account) {
    mc_uuid = std::move(account->first);
    mc_username = std::move(account->second);
  }
  (void)rt::send_mc_info(handle->outbound(), std::move(mc_uuid), std::move(mc_username));

  std::unique_ptr<rt::RealtimeHandle> replaced =
      s.party.connection->with([&](auto& held) { return std::exchange(held, std::move(handle)); });
  replaced.reset();
  start_pump(s);
  return {};
}

void stop_party_realtime(AppState& s) {
  std::lock_guard lifecycle(lifecycle_mutex());
  cancel_pump(s);
  stop_connection(s);
  s.party.deployment_id->set(std::nullopt);
}

}  // namespace torv::app
