#pragma once
// The system doctor's records and its runner for outside programs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/process/probe_cache.hpp"
#include "core/runtime/clock.hpp"

namespace torv::doctor {

enum class DoctorStatus { Ready, Warning, Error };
TORV_JSON_ENUM(DoctorStatus, {DoctorStatus::Ready, "ready"}, {DoctorStatus::Warning, "warning"},
               {DoctorStatus::Error, "error"})

struct DoctorAction {
  std::string kind;  // "install_java" or "open_page"
  std::string label;
  std::optional<std::string> page;
  std::optional<std::uint32_t> java_major;
  bool operator==(const DoctorAction&) const = default;
};
TORV_JSON_RECORD(DoctorAction, kind, label, page, java_major)

struct DoctorCheck {
  std::string id;
  std::string label;
  DoctorStatus status = DoctorStatus::Ready;
  std::string summary;
  std::optional<std::string> detail;
  std::optional<std::string> remediation;
  std::optional<DoctorAction> action;
  bool operator==(const DoctorCheck&) const = default;
};
TORV_JSON_RECORD(DoctorCheck, id, label, status, summary, detail, remediation, action)

struct DoctorReport {
  DoctorStatus status = DoctorStatus::Ready;
  std::string summary;
  std::vector<DoctorCheck> checks;
  std::uint64_t error_count = 0;
  std::uint64_t warning_count = 0;
  std::int64_t generated_at = 0;
  std::string platform;
};
TORV_JSON_RECORD(DoctorReport, status, summary, checks, error_count, warning_count, generated_at, platform)

// Runs a program with arguments under a time limit in whole seconds: its output text, or a
// failure (a Doctor error).
using ProbeRunner = std::function<Result<std::string>(const std::string& program, const std::vector<std::string>& args,
                                                      std::uint64_t timeout_secs)>;

// Runs one outside program with both outputs drained together, killing it past the time
// limit. Success (exit 0): stdout followed by stderr, untrimmed. Failure: "{program} timed out
// after {n}s", the system's text when it cannot start, the trimmed output of a failed run, or
// "{program} exited with {status}" when that is empty.
Result<std::string> run_probe_command(const std::string& program, const std::vector<std::string>& args,
                                      std::uint64_t timeout_secs);

// The runner above as a ProbeRunner value.
ProbeRunner default_probe_runner();

// The same runner for a Java runtime, run as the game's Java is run (jre::run_java): the doctor
// answers for the runtime the game will meet, not for one under an option the game's launch
// removes.
ProbeRunner java_probe_runner();

// `inner` behind `cache`: a successful run of an unchanged program is answered from it. The
// cache and the clock must outlive the runner.
ProbeRunner cached_probe_runner(process::ProbeCache& cache, ProbeRunner inner, const runtime::Clock& clock);

}  // namespace torv::doctor
