/*
 * Runs outside programs for the doctor's probes and turns each run into its output text or a
 * Doctor error. The plain and the Java runner both hand their captured run to probe_outcome, so
 * they differ only in how the process is started. The cached runner wraps another runner and
 * leaves it to the cache whether that one is called.
 */
#include "core/doctor/report.hpp"

#include <fmt/format.h>

#include "core/jre/version.hpp"
#include "core/process/process.hpp"
#include "core/util/utf8.hpp"

namespace torv::doctor {

namespace {

std::string exit_text(const process::ExitStatus& st) {
  if (st.code) {
    const auto bits = static_cast<std::uint32_t>(*st.code);
    // A code with the top bit set prints as its 32-bit pattern: -1 gives 0xffffffff, while 3 gives
    // 3.
    if (bits & 0x80000000u) return fmt::format("exit code: {:#x}", bits);
    return fmt::format("exit code: {}", *st.code);
  }
  return st.text();
}

// The outcome of a probe run of `program` as the runners give it.
Result<std::string> probe_outcome(const std::string& program, std::uint64_t timeout_secs,
                                  const Result<process::RunOutput>& run) {
  if (!run) return fail(CoreError::doctor(run.error().message()));
  // Tested before the status, so whatever a timed-out program had printed is dropped.
  if (run->timed_out) return fail(CoreError::doctor(fmt::format("{} timed out after {}s", program, timeout_secs)));
  std::string joined = run->stdout_text + run->stderr_text;
  if (run->status.success()) return joined;
  // Output of nothing but white space counts as empty here, and the exit status is named instead.
  std::string trimmed(util::trim_unicode(joined));
  if (!trimmed.empty()) return fail(CoreError::doctor(std::move(trimmed)));
  return fail(CoreError::doctor(fmt::format("{} exited with {}", program, exit_text(run->status))));
}

Result<std::string> run_java_probe(const std::string& java, const std::vector<std::string>& args,
                                   std::uint64_t timeout_secs) {
  return probe_outcome(java, timeout_secs, jre::run_java(java, args, std::chrono::seconds(timeout_secs)));
}

}  // namespace

Result<std::string> run_probe_command(const std::string& program, const std::vector<std::string>& args,
                                      std::uint64_t timeout_secs) {
  return probe_outcome(program, timeout_secs, process::run_capture(program, args, std::chrono::seconds(timeout_secs)));
}

ProbeRunner default_probe_runner() { return &run_probe_command; }

ProbeRunner java_probe_runner() { return &run_java_probe; }

ProbeRunner cached_probe_runner(process::ProbeCache& cache, ProbeRunner inner, const runtime::Clock& clock) {
  return [&cache, inner = std::move(inner), &clock](const std::string& program, const std::vector<std::string>& args,
                                                    std::uint64_t timeout_secs) {
    // The cache is given the program and its arguments but not the time limit, which only the
    // inner run sees.
    return cache.run(
        program, args, [&] { return inner(program, args, timeout_secs); }, clock);
  };
}

}  // namespace torv::doctor
