#pragma once
// The messages the party service sends, one JSON object per text frame, and the decoder that
// turns a frame into one of them. The tag ("type") may stand anywhere in the object, so the
// other members are parsed first and read as the chosen message afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/parties/realtime/records.hpp"

namespace torv::parties::realtime {

namespace inbound {
struct Hello {
  PresenceMember you;
  std::vector<PresenceMember> members;
  std::vector<ChatMessage> recent_chat;
  std::optional<CurrentDeploymentDto> current_deployment;
  std::vector<ParityDto> parity;
  std::int64_t server_time = 0;
  bool operator==(const Hello&) const = default;
};
struct Pong {
  std::int64_t at = 0;
  bool operator==(const Pong&) const = default;
};
struct Error {
  std::string code;
  std::string message;
  bool operator==(const Error&) const = default;
};
struct DeploymentAnnounce {
  std::string deployment_id;
  std::int64_t sequence = 0;
  std::string announced_by_user_id;
  std::string announced_by_handle;
  ManifestSummary manifest_summary;
  std::int64_t announced_at = 0;
  bool operator==(const DeploymentAnnounce&) const = default;
};
struct LaunchAt {
  std::string deployment_id;
  std::int64_t launch_at_ms = 0;  // the common launch time, Unix milliseconds
  std::int64_t server_time = 0;
  bool operator==(const LaunchAt&) const = default;
};
// Game log lines of another member, relayed to a subscriber.
struct LogChunkBroadcast {
  std::string user_id;
  std::string handle;
  std::optional<std::string> instance_id;
  std::vector<std::string> lines;
  std::int64_t recv_at = 0;
  bool operator==(const LogChunkBroadcast&) const = default;
};
struct LogSubscriptionAck {
  std::string target_user_id;
  bool operator==(const LogSubscriptionAck&) const = default;
};
struct ChatCleared {
  std::string cleared_by_user_id;
  std::string cleared_by_handle;
  std::int64_t cleared_at = 0;
  bool operator==(const ChatCleared&) const = default;
};
}  // namespace inbound

namespace inbound {
// The names are those of the array form's length texts ("struct variant InboundEvent::Hello
// with 6 elements"); the object form never names them.
inline auto torv_json_describe(const Hello*) {
  using json::field;
  return json::counted(json::record<Hello>(
      "variant InboundEvent::Hello", field("you", &Hello::you), field("members", &Hello::members),
      field("recent_chat", &Hello::recent_chat), field("current_deployment", &Hello::current_deployment),
      field("parity", &Hello::parity, json::kDefault), field("server_time", &Hello::server_time, json::kDefault)));
}
inline auto torv_json_describe(const Pong*) {
  return json::counted(json::record<Pong>("variant InboundEvent::Pong", json::field("at", &Pong::at, json::kDefault)));
}
inline auto torv_json_describe(const Error*) {
  using json::field;
  return json::counted(json::record<Error>("variant InboundEvent::Error", field("code", &Error::code),
                                           field("message", &Error::message)));
}
inline auto torv_json_describe(const DeploymentAnnounce*) {
  using D = DeploymentAnnounce;
  using json::field;
  return json::counted(
      json::record<D>("variant InboundEvent::DeploymentAnnounce", field("deployment_id", &D::deployment_id),
                      field("sequence", &D::sequence), field("announced_by_user_id", &D::announced_by_user_id),
                      field("announced_by_handle", &D::announced_by_handle),
                      field("manifest_summary", &D::manifest_summary), field("announced_at", &D::announced_at)));
}
inline auto torv_json_describe(const LaunchAt*) {
  using json::field;
  return json::counted(json::record<LaunchAt>(
      "variant InboundEvent::LaunchAt", field("deployment_id", &LaunchAt::deployment_id),
      field("launch_at_ms", &LaunchAt::launch_at_ms), field("server_time", &LaunchAt::server_time, json::kDefault)));
}
inline auto torv_json_describe(const LogChunkBroadcast*) {
  using L = LogChunkBroadcast;
  using json::field;
  return json::counted(json::record<L>("variant InboundEvent::LogChunkBroadcast", field("user_id", &L::user_id),
                                       field("handle", &L::handle), field("instance_id", &L::instance_id),
                                       field("lines", &L::lines), field("recv_at", &L::recv_at)));
}
inline auto torv_json_describe(const LogSubscriptionAck*) {
  return json::counted(json::record<LogSubscriptionAck>(
      "variant InboundEvent::LogSubscriptionAck", json::field("target_user_id", &LogSubscriptionAck::target_user_id)));
}
inline auto torv_json_describe(const ChatCleared*) {
  using C = ChatCleared;
  using json::field;
  return json::counted(
      json::record<C>("variant InboundEvent::ChatCleared", field("cleared_by_user_id", &C::cleared_by_user_id),
                      field("cleared_by_handle", &C::cleared_by_handle), field("cleared_at", &C::cleared_at)));
}
}  // namespace inbound

// In the order of the tags: hello, presence_update, chat, pong, error, deployment_announce,
// member_parity_update, launch_at, log_chunk_broadcast, log_subscription_ack, chat_cleared.
// A presence update, a chat message and a parity update are the record itself.
using InboundEvent = std::variant<inbound::Hello, PresenceMember, ChatMessage, inbound::Pong, inbound::Error,
                                  inbound::DeploymentAnnounce, ParityDto, inbound::LaunchAt, inbound::LogChunkBroadcast,
                                  inbound::LogSubscriptionAck, inbound::ChatCleared>;

// The tag of each alternative, by index.
std::string_view inbound_event_type(const InboundEvent& event);

// One frame's text to a message, or the error text. Errors in the frame text itself and in its
// tag end with " at line L column C"; errors in the message's fields carry no position.
// Nesting is limited to 127 levels.
Result<InboundEvent> decode_inbound_event(std::string_view frame);

// One short line for the connection's log, e.g. "chat from=u1 id=7".
std::string describe_inbound_event(const InboundEvent& event);

}  // namespace torv::parties::realtime
