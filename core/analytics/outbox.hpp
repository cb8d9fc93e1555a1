#pragma once
// The outbox table `analytics_event`: events wait here between the queue and their upload.
// Every operation runs on a connection whose lock the caller holds.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime/event_queue.hpp"

namespace torv::state {
class Connection;
}

namespace torv::analytics {

inline constexpr std::int64_t kOutboxKeep = 5000;
inline constexpr std::int64_t kBatchSize = 50;

struct StoredAnalyticsEvent {
  std::int64_t id = 0;
  std::string name;
  nlohmann::json props = nlohmann::json::object();  // members ordered by key
  std::int64_t client_ts = 0;
};

Result<void> enqueue(state::Connection& c, const runtime::AnalyticsEvent& e);
// Deletes every row but the newest `keep`.
Result<void> bound_outbox(state::Connection& c, std::int64_t keep);
// The oldest `limit` rows. A props_json that is not a JSON object reads as {}.
Result<std::vector<StoredAnalyticsEvent>> take_batch(state::Connection& c, std::int64_t limit);
Result<void> delete_batch(state::Connection& c, std::span<const std::int64_t> ids);

}  // namespace torv::analytics
