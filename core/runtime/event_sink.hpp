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
  // Delivers the event to every listener; nothing is queued for absent listeners. Payloads
  // keep their key order (records are written in their declared order).
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// An event name may hold only letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

// Sink that drops everything (no window yet, headless runs).
class NullEventSink : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// Sink for tests: keeps every event with its payload serialised compactly.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
  };
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  std::vector<Event> events() const;
  std::vector<Event> named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace torv::runtime
