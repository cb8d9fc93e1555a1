// Opening the application state: which crash reporter the state keeps.
#include "app/src/wiring/open_state.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/analytics/crash_reporting.hpp"
#include "core/log/censor.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;

namespace {
// A key the reporter accepts (plain http, as it is loopback); nothing is sent in these tests.
constexpr const char* kLoopbackDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1";
}  // namespace

// Start-up starts its reporter before anything else and hands it in: the state keeps that one and
// starts none of its own (the configuration's key would give a second, with a sender thread of
// its own). A tool that hands in none gets the reporter of its configuration's key.
TEST(OpenAppState, KeepsTheCrashReporterItIsGivenAndStartsOneOnlyWithoutIt) {
  struct Case {
    const char* name;
    bool hand_in;
    const char* dsn;
    bool active;
  };
  const Case cases[] = {
      {"handed in, the configuration has a key", true, kLoopbackDsn, false},
      {"none handed in, a key", false, kLoopbackDsn, true},
      {"none handed in, no key", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    torv::testing::TempDir tmp;
    runtime::Runtime rt{2, 1};
    runtime::RecordingEventSink events;
    app::AppConfig config;
    config.hosts.crash_dsn = c.dsn;
    std::shared_ptr<analytics::CrashReporter> given;
    if (c.hand_in) given = analytics::start_crash_reporting("", analytics::kReleaseName, log::censor_log_line);
    auto state = app::open_app_state(tmp.path(), config, rt, events, nullptr, given);
    ASSERT_TRUE(state) << state.error().display();
    const auto& kept = (*state)->telemetry.crash_reporter;
    ASSERT_TRUE(kept);
    if (given) {
      EXPECT_EQ(kept, given);
    }
    EXPECT_EQ(kept->active(), c.active);
    EXPECT_EQ(kept->release(), analytics::kReleaseName);
    kept->close(std::chrono::milliseconds(0));
  }
}
