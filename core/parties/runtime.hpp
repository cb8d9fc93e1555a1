#pragma once
// What the party features keep while the program runs, shared by every command, route and
// task that works on the open party.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/parties/realtime/connection.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/guarded.hpp"

namespace torv::parties {

struct PartyRuntime {
  // The party realtime connection of the open party (empty when none).
  std::shared_ptr<realtime::RealtimeSlot> connection = std::make_shared<realtime::RealtimeSlot>();
  // The deployment the open party announced last.
  std::shared_ptr<runtime::Guarded<std::optional<std::string>>> deployment_id =
      std::make_shared<runtime::Guarded<std::optional<std::string>>>();
  // Party deploys in progress (by bundle and by deployed folder), so two never share a file.
  std::shared_ptr<runtime::Guarded<std::set<std::string>>> deploys =
      std::make_shared<runtime::Guarded<std::set<std::string>>>();
  // Cancels the task that batches log lines onto the party connection.
  std::shared_ptr<runtime::Guarded<std::optional<runtime::CancellationToken>>> pump =
      std::make_shared<runtime::Guarded<std::optional<runtime::CancellationToken>>>();
};

}  // namespace torv::parties
