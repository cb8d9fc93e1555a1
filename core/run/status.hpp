#pragma once
// The run status of instances and profiles, stored and written to JSON by its name.

#include <optional>
#include <string_view>

#include "core/json/read.hpp"

namespace torv::run {

enum class InstanceStatus { Created, Provisioning, Ready, Launching, Running, Stopped, Error };
TORV_JSON_ENUM(InstanceStatus, {InstanceStatus::Created, "created"}, {InstanceStatus::Provisioning, "provisioning"},
               {InstanceStatus::Ready, "ready"}, {InstanceStatus::Launching, "launching"},
               {InstanceStatus::Running, "running"}, {InstanceStatus::Stopped, "stopped"},
               {InstanceStatus::Error, "error"})

std::string_view instance_status_name(InstanceStatus s);
// Exactly one of the seven names, else none.
std::optional<InstanceStatus> parse_instance_status(std::string_view text);

}  // namespace torv::run
