#pragma once
// The log pump: every live game log line the launcher publishes goes to the party service while
// a party connection is up, batched into "log_chunk" messages (one per instance per flush).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/log/live.hpp"
#include "core/parties/realtime/connection.hpp"
#include "core/runtime/cancel.hpp"

namespace torv::parties::realtime {

struct PumpOptions {
  std::chrono::milliseconds tick{500};
  std::size_t batch = 100;
};

// Pairs of instance id and line, in arrival order.
using PendingLines = std::vector<std::pair<std::string, std::string>>;

// Empties `pending` into one "log_chunk" per instance (each keeping its lines' order, the
// instances in the order they first appear) on the connection the slot holds. Without a
// connection the lines are dropped; a failed send loses that instance's lines only.
void flush_log_chunks(RealtimeSlot& slot, PendingLines& pending);

// Reads `logs` and flushes when `batch` lines are pending or at each tick (missed ticks are
// skipped). Runs until `cancel` fires or the slot is gone; what is pending then is dropped.
void realtime_pump(log::LogReceiver& logs, const std::weak_ptr<RealtimeSlot>& slot,
                   const runtime::CancellationToken& cancel, PumpOptions options = {});

}  // namespace torv::parties::realtime
