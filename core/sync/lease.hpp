#pragma once
// World leases: the platform lets one device at a time play a world. Each operation asks the
// platform once, then records its answer in `world_lease` (for display only).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/runtime/clock.hpp"
#include "core/sync/db.hpp"
#include "core/sync/services.hpp"

namespace torv::sync {

inline constexpr const char* kUnknownHolderId = "unknown";
inline constexpr const char* kUnknownHolderLabel = "Another device";

// Granted: acquired, expires_at set, no holder. Held elsewhere: not acquired, the holder.
struct LeaseOutcome {
  bool acquired = false;
  std::optional<std::int64_t> expires_at;
  std::optional<LeaseStatus> holder;
};
TORV_JSON_RECORD(LeaseOutcome, acquired, expires_at, holder)

// Whole Unix seconds; 0 for a clock before 1970.
std::int64_t unix_now_secs(const runtime::Clock& clock);

// A refusal (`acquired` false) is an outcome, not a failure; it is recorded too.
Result<LeaseOutcome> acquire_and_store_lease(SyncServices& s, const std::string& world_id, const std::string& device_id,
                                             const std::string& device_label, const std::string& token);
// Any answer the platform accepts counts as granted, whatever its `acquired` says.
Result<LeaseOutcome> take_over_and_store_lease(SyncServices& s, const std::string& world_id,
                                               const std::string& device_id, const std::string& device_label,
                                               const std::string& token);
// The row goes after every accepted answer, whatever `released` says; returns that flag.
Result<bool> release_and_clear_lease(SyncServices& s, const std::string& world_id, const std::string& device_id,
                                     const std::string& token);

}  // namespace torv::sync
