/*
 * Checks event names and carries events to their sinks. A payload built as a value is serialised
 * once in emit, then takes the same emit_text path as ready text, through the relay to its current
 * target or into the recorder's list.
 */
#include "core/runtime/event_sink.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace torv::runtime {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventSink::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // An indent of -1 gives compact text; the replace handler stops invalid UTF-8 from throwing.
  emit_text(name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

EventSink* EventRelay::attach(EventSink* target) {
  std::lock_guard lock(mutex_);
  // The relay owns neither pointer, so a target must outlive its attachment.
  return std::exchange(target_, target);
}

void EventRelay::emit_text(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // Called under the lock, so the target gets one event at a time from this relay.
  if (target_) target_->emit_text(name, std::move(payload_json));
}

void RecordingEventSink::emit_text(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload_json)});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace torv::runtime
