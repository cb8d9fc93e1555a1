#pragma once
// The four facts of a Minecraft crash report: description, exception line, game version, time.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/read.hpp"

namespace torv::log {

struct CrashSummary {
  std::string description;  // empty when there is no "Description:" line
  std::string exception;    // "Unknown exception" when none is found
  std::optional<std::string> mc_version;
  std::optional<std::string> timestamp;  // verbatim
  bool operator==(const CrashSummary&) const = default;
};
TORV_JSON_RECORD(CrashSummary, description, exception, mc_version, timestamp)

// The crash summary as the window sends it back with an iteration request: every fact optional.
struct CrashSummaryDto {
  std::optional<std::string> description;
  std::optional<std::string> exception;
  std::optional<std::string> mc_version;
  std::optional<std::string> timestamp;
};
TORV_JSON_RECORD(CrashSummaryDto, description, exception, mc_version, timestamp)

// One pass over the report's text; any text gives a summary, its fields redacted
// (censor_log_line).
CrashSummary summarize_crash_report(std::string_view text);

}  // namespace torv::log
