// Party realtime commands: opening and closing the party connection, what the window sends on
// it (chat, lockstep launch, log subscriptions) and the stored game-log lines of a member.
#include "app/src/party_realtime.hpp"

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/handles.hpp"
#include "core/parties/member_logs.hpp"

namespace torv::app::commands {
namespace {

const Registration fetch_member_logs(
    "fetch_party_member_logs", [](Call& c) -> std::expected<std::vector<parties::HistoricalLogLine>, std::string> {
      auto party_id = c.arg<std::string>("partyId");
      auto member = c.arg<std::string>("memberUserId");
      auto limit = c.opt_arg<std::uint32_t>("limit");
      auto token = require_quillory_token(c.state());
      if (!token) return std::unexpected(token.error());
      auto lines = parties::pull_party_member_logs(platform_context(c.state()), *token, party_id, member, limit);
      if (!lines) return std::unexpected(lines.error().display());
      return std::move(*lines);
    });

using parties::realtime::OutboundQueue;
using parties::realtime::send_on_party_connection;
using Sent = std::expected<void, std::string>;

const Registration start_realtime("start_party_realtime", [](Call& c) -> Sent {
  auto party_id = c.arg<std::string>("partyId");
  return start_party_realtime(c.state(), party_id);
});

const Registration stop_realtime("stop_party_realtime", [](Call& c) -> Sent {
  stop_party_realtime(c.state());
  return {};
});

const Registration send_chat("send_party_chat", [](Call& c) -> Sent {
  auto body = c.arg<std::string>("body");
  return send_on_party_connection(*c.state().party.connection, [&](OutboundQueue& q) {
    return parties::realtime::send_party_chat_message(q, body);
  });
});

const Registration clear_chat("clear_party_chat", [](Call& c) -> Sent {
  return send_on_party_connection(*c.state().party.connection,
                                  [](OutboundQueue& q) { return parties::realtime::send_clear_chat(q); });
});

const Registration launch_lockstep("launch_party_lockstep", [](Call& c) -> Sent {
  auto launch_in_ms = c.opt_arg<std::int64_t>("launchInMs");
  // The deployment is looked at first, so without one the answer is the same connected or not.
  std::optional<std::string> deployment = c.state().party.deployment_id->get();
  if (!deployment) return std::unexpected(std::string(kNoActiveDeployment));
  return send_on_party_connection(*c.state().party.connection, [&](OutboundQueue& q) {
    return parties::realtime::send_launch_now(q, *deployment, launch_in_ms);
  });
});

// Subscriptions are the service's business: nothing is kept here, and the acknowledgement
// comes back as a "party-realtime" event.
const Registration subscribe_logs("subscribe_party_logs", [](Call& c) -> Sent {
  auto target = c.arg<std::string>("targetUserId");
  return send_on_party_connection(*c.state().party.connection,
                                  [&](OutboundQueue& q) { return parties::realtime::send_subscribe_logs(q, target); });
});

const Registration unsubscribe_logs("unsubscribe_party_logs", [](Call& c) -> Sent {
  auto target = c.arg<std::string>("targetUserId");
  return send_on_party_connection(*c.state().party.connection, [&](OutboundQueue& q) {
    return parties::realtime::send_unsubscribe_logs(q, target);
  });
});

}  // namespace
}  // namespace torv::app::commands
