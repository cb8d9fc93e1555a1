/*
 * Builds an application state in a temporary folder from a configuration read with no variables
 * set, and turns command results into prefixed text.
 */
#include "tests/support/test_app.hpp"

#include <stdexcept>

#include "app/src/wiring/open_state.hpp"

namespace torv::testing {

TestApp::TestApp(const std::function<void(app::AppConfig&)>& adjust) {
  app::AppConfig cfg =
      app::read_config([](const char*) -> std::optional<std::string> { return std::nullopt; }, nullptr);
  // Crash reports stay home unless a test points them at a fake.
  cfg.hosts.crash_dsn.clear();
  // Runs after crash_dsn is cleared, so that a test can set its own.
  if (adjust) adjust(cfg);
  auto s = app::open_app_state(dir_.path(), cfg, rt_, events_);
  if (!s) throw std::runtime_error(s.error().display());
  state_ = *s;
}

std::string TestApp::call(const std::string& name, const std::string& args) {
  auto r = app::commands::invoke_sync(*state_, name, args, state_);
  return r ? "ok:" + *r : "err:" + r.error();
}

}  // namespace torv::testing
