// The system doctor report for the Doctor card.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::commands {
namespace {

const Registration get_report("get_system_doctor_report", [](Call& c) -> Result<doctor::DoctorReport> {
  return build_system_doctor_report(c.state());
});

}  // namespace
}  // namespace torv::app::commands
