#pragma once
// A whole application state on a fresh data directory, for tests that go through commands.

#include <memory>
#include <string>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::testing {

class TestApp {
 public:
  // `adjust` may change the configuration (hosts pointing at fakes) before the state is built.
  explicit TestApp(const std::function<void(app::AppConfig&)>& adjust = {});
  // The runtime's workers end while the events and the state they report into still exist.
  ~TestApp() { rt_.shutdown(); }

  app::AppState& state() { return *state_; }
  std::shared_ptr<app::AppState> shared() { return state_; }
  runtime::RecordingEventSink& events() { return events_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

  // "ok:<json>" or "err:<text>", for compact assertions.
  std::string call(const std::string& name, const std::string& args = "{}");

 private:
  TempDir dir_;
  runtime::Runtime rt_{8, 4};
  runtime::RecordingEventSink events_;
  std::shared_ptr<app::AppState> state_;
};

}  // namespace torv::testing
