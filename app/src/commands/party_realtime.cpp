// Party realtime commands: opening and closing the party connection, what the window sends on
// it (chat, lockstep launch, log subscriptions) and the stored game-log lines of a member.
#include "app/src/wiring/party_realtime.hpp"

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/parties/member_logs.hpp"

namespace torv::app::commands {
namespace {

const Registration fetch_member_logs("fetch_party_member_logs",
                                     [](Call& c) -> Result<std::vector<parties::HistoricalLogLine>> {
                                       auto party_id = c.arg<std::string>("partyId");
                                       auto member = c.arg<std::string>("memberUserId");
                                       auto limit = c.opt_arg<std::uint32_t>("limit");
                                       TORV_TRY(std::string token, require_quillory_token(c.state()));
                                       return parties::pull_party_member_logs(platform_context(c.state()), token,
                                                                              party_id, member, limit);
                                     });

using parties::realtime::OutboundQueue;
using parties::realtime::send_on_party_connection;

const Registration start_realtime("start_party_realtime", [](Call& c) -> Result<void> {
  auto party_id = c.arg<std::string>("partyId");
  return start_party_realtime(c.state(), party_id);
});

const Registration stop_realtime("stop_party_realtime", [](Call& c) -> Result<void> {
  stop_party_realtime(c.state());
  return {};
});

const Registration send_chat("send_party_chat", [](Call& c) -> Result<void> {
  auto body = c.arg<std::string>("body");
  return send_on_party_connection(*c.state().party.connection, [&](OutboundQueue& q) {
    return parties::realtime::send_party_chat_message(q, body);
  });
});

const Registration clear_chat("clear_party_chat", [](Call& c) -> Result<void> {
  return send_on_party_connection(*c.state().party.connection,
                                  [](OutboundQueue& q) { return parties::realtime::send_clear_chat(q); });
});

const Registration launch_lockstep("launch_party_lockstep", [](Call& c) -> Result<void> {
  auto launch_in_ms = c.opt_arg<std::int64_t>("launchInMs");
  // The deployment is looked at first, so without one the answer is the same connected or not.
  std::optional<std::string> deployment = c.state().party.deployment_id->get();
  if (!deployment) return fail(CoreError::party(parties::kNoActiveDeployment).without_prefix());
  return send_on_party_connection(*c.state().party.connection, [&](OutboundQueue& q) {
    return parties::realtime::send_launch_now(q, *deployment, launch_in_ms);
  });
});

// Subscriptions are the service's business: nothing is kept here, and the acknowledgement
// comes back as a "party-realtime" event.
const Registration subscribe_logs("subscribe_party_logs", [](Call& c) -> Result<void> {
  auto target = c.arg<std::string>("targetUserId");
  return send_on_party_connection(*c.state().party.connection,
                                  [&](OutboundQueue& q) { return parties::realtime::send_subscribe_logs(q, target); });
});

const Registration unsubscribe_logs("unsubscribe_party_logs", [](Call& c) -> Result<void> {
  auto target = c.arg<std::string>("targetUserId");
  return send_on_party_connection(*c.state().party.connection, [&](OutboundQueue& q) {
    return parties::realtime::send_unsubscribe_logs(q, target);
  });
});

}  // namespace
}  // namespace torv::app::commands
