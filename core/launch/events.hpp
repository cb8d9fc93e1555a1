#pragma once
// How every launch flow reports to the window: named steps and download counts
// (`launch-progress`), the verbose launch log (`launch-log`), failures explained in friendly
// words (`launch-error`), and the crash payload of mod test runs (`crash-detected`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/log/crash_summary.hpp"
#include "core/preflight/friendly_error.hpp"
#include "core/runtime/error_report.hpp"
#include "core/runtime/event_sink.hpp"

namespace torv::launch {

struct LaunchProgressPayload {
  std::string step;
  std::string detail;
  std::optional<std::uint64_t> current;
  std::optional<std::uint64_t> total;
};
TORV_JSON_RECORD(LaunchProgressPayload, step, detail, current, total)

struct LaunchLogPayload {
  std::string line;
};
TORV_JSON_RECORD(LaunchLogPayload, line)

struct CrashDetectedPayload {
  std::string instance_id;
  std::string generation_id;
  std::int32_t prior_version = 0;
  std::optional<std::string> mod_side;
  std::string log_tail;
  std::optional<log::CrashSummary> crash_summary;
  std::optional<std::string> crash_report_path;
  std::optional<std::string> friendly_code;
};
TORV_JSON_RECORD(CrashDetectedPayload, instance_id, generation_id, prior_version, mod_side, log_tail, crash_summary,
                 crash_report_path, friendly_code)

// Where a launch reports: the window's events and the launch-error sink (crash reporting; either
// may be null).
struct Reporter {
  runtime::EventSink* events = nullptr;
  runtime::LaunchErrorSink* crash = nullptr;
};

void emit_launch_progress(const Reporter& r, std::string_view step, std::string_view detail);
void emit_launch_log(const Reporter& r, std::string_view line);
// Crash report first, then `launch-error`, then the log line "[error:{code}] {raw}".
void emit_launch_error(const Reporter& r, const preflight::FriendlyError& error);
// The common failure path: classify (or fall back), report, and return the text unchanged.
std::string fail_launch(const Reporter& r, std::string text);
// The same path for a failure the caller returns: reported with its display text, handed back
// as it is.
inline CoreError launch_failed(const Reporter& r, CoreError e) {
  fail_launch(r, e.display());
  return e;
}
// A launch's own sentence ("Failed to ...", "No account ..."): a Launch error shown as written.
inline CoreError launch_failed(const Reporter& r, std::string text) {
  return launch_failed(r, CoreError::launch(std::move(text)).without_prefix());
}

// Download progress reporter: called with (current, total) by concurrent download tasks.
using ProgressReporter = std::function<void(std::uint64_t, std::uint64_t)>;
ProgressReporter make_progress_reporter(const Reporter& r, std::string step, std::string label, std::uint64_t every);

struct CrashReportFinding {
  std::filesystem::path path;
  log::CrashSummary summary;
};
// The newest "*.txt" in <instance_dir>/.minecraft/crash-reports modified at or after `since`
// (Unix seconds), with its summary; none when there is none or it cannot be read as UTF-8.
std::optional<CrashReportFinding> find_latest_crash_report(const std::filesystem::path& instance_dir,
                                                           std::int64_t since);

// The `allocated_ram_mb` setting as a u32: optional "+", digits only; anything else none.
std::optional<std::uint32_t> parse_allocated_ram_mb(const std::optional<std::string>& value);

// The profile's custom Java path, trimmed; empty becomes none.
std::optional<std::string> copy_optional_text(std::optional<std::string_view> text);

}  // namespace torv::launch
