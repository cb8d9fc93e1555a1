#pragma once
// The system doctor report: six checks run one after another, counted and summarised.

#include <filesystem>
#include <functional>
#include <vector>

#include "core/doctor/checks.hpp"
#include "core/doctor/report.hpp"
#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/preflight/preflight.hpp"
#include "core/runtime/clock.hpp"

namespace torv::state {
class Connection;
}
namespace torv::secrets {
class SecretStore;
}

namespace torv::doctor {

// The records the report reads from the database.
struct DoctorRecords {
  std::vector<JavaInstallation> java_installations;  // highest major first
  std::vector<MinecraftAccount> accounts;            // active first
};

// Reads the Java installations (highest major first) and the Minecraft accounts (active first)
// on an open connection; the caller holds the database lock.
Result<DoctorRecords> read_doctor_records(state::Connection& conn, const secrets::SecretStore& secrets);

struct DoctorEnvironment {
  std::filesystem::path data_dir;
  const net::HttpClient* http = nullptr;
  preflight::PreflightOptions preflight;  // the download services and limits
  // How the Java check runs `-version`; the graphics probes have their own runner in `gpu`.
  ProbeRunner runner = java_probe_runner();
  GpuProbeOptions gpu;
  std::vector<std::filesystem::path> install_candidates = official_install_candidates();
  const runtime::Clock* clock = &runtime::system_clock();
};

// "Ready to launch Minecraft", "{} warning{}", "{} blocker{}" or "{} blocker{}, {} warning{}".
std::string doctor_summary(std::uint64_t error_count, std::uint64_t warning_count);

// Counts the checks and sets status, summary, time and platform.
DoctorReport assemble_doctor_report(std::vector<DoctorCheck> checks, const runtime::Clock& clock);

// Reads the records (the only step that can fail), then builds the six checks in order.
Result<DoctorReport> build_doctor_report(const std::function<Result<DoctorRecords>()>& read_records,
                                         const DoctorEnvironment& env);

}  // namespace torv::doctor
