/*
 * Converts run statuses to and from lowercase names: writing uses a switch, while parsing searches
 * the table that TORV_JSON_ENUM declares, so both must spell each name alike.
 */
#include "core/run/status.hpp"

namespace torv::run {

std::string_view instance_status_name(InstanceStatus s) {
  switch (s) {
    case InstanceStatus::Created:
      return "created";
    case InstanceStatus::Provisioning:
      return "provisioning";
    case InstanceStatus::Ready:
      return "ready";
    case InstanceStatus::Launching:
      return "launching";
    case InstanceStatus::Running:
      return "running";
    case InstanceStatus::Stopped:
      return "stopped";
    case InstanceStatus::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "stopped";
}

std::optional<InstanceStatus> parse_instance_status(std::string_view text) {
  for (const auto& e : torv_json_enum(static_cast<const InstanceStatus*>(nullptr)))
    if (text == e.text) return e.value;
  return std::nullopt;
}

}  // namespace torv::run
