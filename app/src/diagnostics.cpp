#include "app/src/diagnostics.hpp"

#include "core/doctor/doctor.hpp"
#include "core/state/db.hpp"

namespace torv::app {

Result<doctor::DoctorReport> build_system_doctor_report(AppState& s) {
  doctor::DoctorEnvironment env;
  env.data_dir = s.data_dir;
  env.http = &s.http;
  env.preflight = preflight::PreflightOptions::for_hosts(s.hosts);
  env.clock = s.clock;
  // The lock is held only for the two reads, never while checks run programs or probe hosts.
  return doctor::build_doctor_report(
      [&] { return s.db->with([&](state::Connection& conn) { return doctor::read_doctor_records(conn, *s.secrets); }); },
      env);
}

}  // namespace torv::app
