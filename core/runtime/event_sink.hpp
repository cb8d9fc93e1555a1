#pragma once
// Where the core sends named events (launch progress, profile changes, ...). The window's sink
// delivers them to the page; tests record them.

#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace torv::runtime {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers the event to every listener; nothing is queued for absent listeners. The payload
  // is compact JSON text as the writer makes it (records in their declared key order), handed
  // on as it is.
  virtual void emit_text(std::string_view name, std::string payload_json) = 0;
  // The same for a payload built as a value: written compactly, keys in their order, invalid
  // UTF-8 replaced.
  void emit(std::string_view name, const nlohmann::ordered_json& payload);
};

// An event name may hold only letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

// Sink that drops everything (no window yet, headless runs).
class NullEventSink : public EventSink {
 public:
  void emit_text(std::string_view, std::string) override {}
};

// A sink that stays while the one it passes events to comes and goes: whoever reports events keeps
// the relay, and a receiver with a shorter life (the window) attaches itself while it stands. Events
// while nothing is attached are dropped. attach() waits for the emits in progress, so once it has
// returned the sink it replaced is never called again; an attached sink must not attach from its
// own emit_text.
class EventRelay : public EventSink {
 public:
  // Passes events to `target` from now on (none: drops them); answers the sink it replaced.
  EventSink* attach(EventSink* target);
  void emit_text(std::string_view name, std::string payload_json) override;

 private:
  // Held across the target's emit: a plain lock, as a reader-preferring one would let a flood of
  // emits (a game printing) keep attach() waiting.
  std::mutex mutex_;
  EventSink* target_ = nullptr;
};

// Sink for tests: keeps every event with its payload serialised compactly.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
  };
  void emit_text(std::string_view name, std::string payload_json) override;
  std::vector<Event> events() const;
  std::vector<Event> named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace torv::runtime
