#pragma once
// The doctor report as the IPC command and the local API both build it from the shared state.

#include "app/src/app_state.hpp"
#include "core/doctor/report.hpp"
#include "core/error.hpp"

namespace torv::app {

Result<doctor::DoctorReport> build_system_doctor_report(AppState& state);

}  // namespace torv::app
