#pragma once
// The identity of this device as world sync and analytics know it.

#include <string>

#include "core/error.hpp"
#include "core/state/db.hpp"

namespace torv::sync {

// The setting `device_id` when it is present and not empty; otherwise a new random UUID, stored
// under `device_id` first. The caller holds the database lock.
Result<std::string> sync_device_id(state::Connection& conn);

}  // namespace torv::sync
