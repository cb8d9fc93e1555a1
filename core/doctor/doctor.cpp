/*
 * Builds the doctor report in three steps: read the stored records, run the six checks one after
 * another, then reduce their statuses to counts, an overall status and a summary line. The reader
 * is passed in as a function, and it has returned before the first probe starts, so the slow
 * checks work on plain copies of the records. Findings of the checks end up in the report, not as
 * errors to the caller.
 */
#include "core/doctor/doctor.hpp"

#include <fmt/format.h>

#include "core/auth/accounts.hpp"
#include "core/jre/version.hpp"
#include "core/state/db.hpp"

namespace torv::doctor {

namespace {

// The operating system this build is for.
constexpr const char* kPlatform = "linux";

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

Result<DoctorRecords> read_doctor_records(state::Connection& conn, const secrets::SecretStore& secrets) {
  DoctorRecords records;
  // Only the two columns the Java check reads.
  using JavaRow = std::tuple<std::int64_t, std::string>;
  TORV_TRY(auto java_rows,
           conn.query_all<JavaRow>(
               "SELECT major_version, java_executable FROM java_installation ORDER BY major_version DESC"));
  for (auto& [major, exe] : java_rows)
    records.java_installations.push_back({static_cast<std::uint32_t>(major), std::move(exe)});
  TORV_TRY(auto accounts, auth::list_minecraft_accounts(conn, secrets));
  for (auto& a : accounts) records.accounts.push_back({std::move(a.username), a.is_active});
  return records;
}

// Error checks are called blockers in the text. One error and two warnings give "1 blocker, 2
// warnings"; a zero count is left out rather than printed.
std::string doctor_summary(std::uint64_t errors, std::uint64_t warnings) {
  if (errors == 0 && warnings == 0) return "Ready to launch Minecraft";
  if (errors == 0) return fmt::format("{} warning{}", warnings, plural(warnings));
  if (warnings == 0) return fmt::format("{} blocker{}", errors, plural(errors));
  return fmt::format("{} blocker{}, {} warning{}", errors, plural(errors), warnings, plural(warnings));
}

DoctorReport assemble_doctor_report(std::vector<DoctorCheck> checks, const runtime::Clock& clock) {
  DoctorReport report;
  // Counting has to come before the move below, which empties `checks`. Ready checks enter neither
  // count.
  for (const auto& c : checks) {
    if (c.status == DoctorStatus::Error) ++report.error_count;
    if (c.status == DoctorStatus::Warning) ++report.warning_count;
  }
  report.checks = std::move(checks);
  // A single Error outranks any number of warnings.
  report.status = report.error_count > 0     ? DoctorStatus::Error
                  : report.warning_count > 0 ? DoctorStatus::Warning
                                             : DoctorStatus::Ready;
  report.summary = doctor_summary(report.error_count, report.warning_count);
  report.generated_at = clock.unix_seconds();
  report.platform = kPlatform;
  return report;
}

Result<DoctorReport> build_doctor_report(const std::function<Result<DoctorRecords>()>& read_records,
                                         const DoctorEnvironment& env) {
  TORV_TRY(DoctorRecords records, read_records());
  const std::uint32_t required = jre::required_java_major(REFERENCE_MINECRAFT_VERSION);

  // The order of these calls is the order of the checks in the report.
  std::vector<DoctorCheck> checks;
  checks.reserve(6);
  checks.push_back(check_java_runtime(records.java_installations, required, env.runner));
  checks.push_back(check_minecraft_account(records.accounts));
  checks.push_back(check_minecraft_install(env.data_dir, env.install_candidates));
  checks.push_back(build_gpu_check(detect_gpu_names(env.gpu)));
  // Run once and shared by the storage and network checks, so both describe the same moment.
  // `env.http` is dereferenced here and is null by default, so the caller must set it.
  const auto pre = preflight::run_launch_preflight(std::nullopt, env.data_dir, REFERENCE_MINECRAFT_VERSION, *env.http,
                                                   env.preflight);
  checks.push_back(build_storage_check(pre));
  checks.push_back(build_network_check(pre));
  return assemble_doctor_report(std::move(checks), *env.clock);
}

}  // namespace torv::doctor
