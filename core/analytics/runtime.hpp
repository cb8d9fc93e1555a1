#pragma once
// What telemetry keeps while the program runs: the analytics queue both of its ends, the context
// every upload carries and the crash reporter. The program fills it at start-up; the features
// reach only the queue's sending end and the reporter.

#include <memory>

#include "core/analytics/context.hpp"
#include "core/analytics/crash_reporting.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/runtime/guarded.hpp"

namespace torv::analytics {

struct TelemetryRuntime {
  // The queue's sending end: every event of the program goes in here.
  std::shared_ptr<runtime::EventQueue> queue;
  // Built once per start; the analytics task sends it with every upload.
  AnalyticsContext context;
  // The queue's receiving end until the analytics task takes it.
  std::shared_ptr<runtime::Guarded<std::unique_ptr<runtime::AnalyticsReceiver>>> receiver =
      std::make_shared<runtime::Guarded<std::unique_ptr<runtime::AnalyticsReceiver>>>();
  std::shared_ptr<CrashReporter> crash_reporter;
};

}  // namespace torv::analytics
