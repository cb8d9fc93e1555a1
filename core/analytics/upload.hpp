#pragma once
// The analytics task: drains the queue into the outbox and uploads the outbox in batches to
// the platform API.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics/context.hpp"
#include "core/runtime/event_queue.hpp"

namespace torv::state {
class Connection;
class Database;
}  // namespace torv::state
namespace torv::net {
class HttpClient;
}

namespace torv::analytics {

struct StoredAnalyticsEvent;

inline constexpr const char* kAnalyticsPath = "/api/torv/analytics";
inline constexpr const char* kAnalyticsEnabledKey = "analytics_enabled";

// The platform token a batch is sent with, read under the database lock; none sends the batch
// without one. It must never refresh or sign anyone in.
using BearerSource = std::function<std::optional<std::string>(state::Connection&)>;

// What one upload needs. The references must outlive the task.
struct UploadTarget {
  state::Database& db;
  const net::HttpClient& http;
  BearerSource bearer;
  std::string api_base_url;
  AnalyticsContext context;
  // An upload that moves no byte for this long is given up: the last flush at the program's
  // end waits for it.
  std::chrono::seconds low_speed_window{60};
};

// The upload body of a batch, compact.
std::string analytics_batch_body(const AnalyticsContext& ctx, const std::vector<StoredAnalyticsEvent>& events);

// One upload attempt: batches of 50, oldest first, until the outbox is empty or a step fails.
// With analytics switched off it empties the outbox without a request. Failures end in a log line.
void flush_analytics(const UploadTarget& target);

struct LoopOptions {
  std::chrono::milliseconds period{30'000};
  // Which of a ready event and a due tick goes first; true picks the tick. Random by default.
  std::function<bool()> tick_first;
};

// The task body: a flush at start, a flush per tick (the first due at once, missed ones
// skipped), every event stored as it arrives, a last flush when every sender is gone.
void run_analytics_loop(const UploadTarget& target, runtime::AnalyticsReceiver& rx, LoopOptions options = {});

}  // namespace torv::analytics
