// The system doctor report for the Doctor card.
#include "app/src/commands/registry.hpp"
#include "core/doctor/doctor.hpp"
#include "core/state/db.hpp"

namespace torv::app::commands {
namespace {

const Registration get_report("get_system_doctor_report", [](Call& c) -> Result<doctor::DoctorReport> {
  AppState& s = c.state();
  doctor::DoctorEnvironment env;
  env.data_dir = s.data_dir;
  env.http = &s.http;
  env.preflight = preflight::PreflightOptions::for_hosts(s.hosts);
  env.clock = s.clock;
  return doctor::build_doctor_report(
      [&] { return s.db->with([&](state::Connection& conn) { return doctor::read_doctor_records(conn, *s.secrets); }); },
      env);
});

}  // namespace
}  // namespace torv::app::commands
