#pragma once
// What the party connection tells the window: each change of the connection's state and each
// message received, as the payload of one "party-realtime" event. A status starts with "kind",
// a message with "type"; neither is wrapped.

#include <cstdint>
#include <string>
#include <variant>

#include "core/parties/realtime/inbound.hpp"

namespace torv::parties::realtime {

namespace status {
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  bool operator==(const Connected&) const = default;
};
struct Disconnected {
  std::string reason;
  bool operator==(const Disconnected&) const = default;
};
struct Reconnecting {
  std::uint32_t attempt = 0;
  std::uint64_t delay_secs = 0;
  bool operator==(const Reconnecting&) const = default;
};
struct Stopped {
  bool operator==(const Stopped&) const = default;
};
}  // namespace status

using RealtimeStatus =
    std::variant<status::Connecting, status::Connected, status::Disconnected, status::Reconnecting, status::Stopped>;

using RealtimeEvent = std::variant<RealtimeStatus, InboundEvent>;

// Compact JSON, keys in their fixed order, every key present (null for none, [] for an empty
// list).
std::string write_realtime_status(const RealtimeStatus& status);
std::string write_inbound_event(const InboundEvent& event);
std::string write_realtime_event(const RealtimeEvent& event);

// The records on their own, as the event writer nests them.
std::string write_record(const PresenceMember& record);
std::string write_record(const ChatMessage& record);
std::string write_record(const ParityDto& record);
std::string write_record(const CurrentDeploymentDto& record);
std::string write_record(const ManifestSummary& record);

}  // namespace torv::parties::realtime
