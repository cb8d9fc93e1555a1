/*
 * Renders connection events as compact JSON text. An event goes to the status writer or the
 * message writer by the alternative it holds, and both build a JSON value first and dump it once.
 * Records are converted by `json::to_json` on their own and inside a message alike, so their
 * fields come out the same way in both.
 */
#include "core/parties/realtime/event.hpp"

#include "core/json/write.hpp"

namespace torv::parties::realtime {

namespace {

using json::Json;

// `std::visit` needs an overload for each state, so a state added to `RealtimeStatus` without one
// here does not compile.
struct StatusWriter {
  Json operator()(const status::Connecting&) const { return Json{{"kind", "connecting"}}; }
  Json operator()(const status::Connected&) const { return Json{{"kind", "connected"}}; }
  Json operator()(const status::Disconnected& s) const { return Json{{"kind", "disconnected"}, {"reason", s.reason}}; }
  Json operator()(const status::Reconnecting& s) const {
    return Json{{"kind", "reconnecting"}, {"attempt", s.attempt}, {"delay_secs", s.delay_secs}};
  }
  Json operator()(const status::Stopped&) const { return Json{{"kind", "stopped"}}; }
};

// The message's fields follow "type" in the same object; a record that is the whole message
// (presence, chat, parity) is not nested under a key of its own.
Json message_json(const InboundEvent& event) {
  // The tag comes from the table the decoder matches against, so a message goes out under the tag
  // it arrived with.
  Json out{{"type", inbound_event_type(event)}};
  std::visit([&](const auto& fields) { out.update(json::to_json(fields)); }, event);
  return out;
}

}  // namespace

std::string write_realtime_status(const RealtimeStatus& status) {
  return json::dump(std::visit(StatusWriter{}, status));
}

std::string write_inbound_event(const InboundEvent& event) { return json::dump(message_json(event)); }

std::string write_realtime_event(const RealtimeEvent& event) {
  // There are just two alternatives, so a null pointer here means the event holds a message.
  if (const auto* status = std::get_if<RealtimeStatus>(&event)) return write_realtime_status(*status);
  return write_inbound_event(std::get<InboundEvent>(event));
}

// These add no "type" key, unlike the message writer.
std::string write_record(const PresenceMember& record) { return json::dump(json::to_json(record)); }
std::string write_record(const ChatMessage& record) { return json::dump(json::to_json(record)); }
std::string write_record(const ParityDto& record) { return json::dump(json::to_json(record)); }
std::string write_record(const CurrentDeploymentDto& record) { return json::dump(json::to_json(record)); }
std::string write_record(const ManifestSummary& record) { return json::dump(json::to_json(record)); }

}  // namespace torv::parties::realtime
