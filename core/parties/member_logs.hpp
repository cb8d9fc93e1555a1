#pragma once
// The stored game-log lines of one party member, fetched from the party realtime service over
// HTTP ("pull_party_member_logs"), whether or not a party connection is open.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/platform_client/client.hpp"

namespace torv::parties {

// One stored line. Written with its six keys in this order, `instance_id` null when none.
struct HistoricalLogLine {
  std::int64_t id = 0;
  std::string user_id;
  std::string display_name;
  std::string body;
  std::int64_t recv_at = 0;  // the service's receive time, in its own unit
  std::optional<std::string> instance_id;
  bool operator==(const HistoricalLogLine&) const = default;
};
TORV_JSON_RECORD(HistoricalLogLine, id, user_id, display_name, body, recv_at, instance_id)

struct HistoricalLogResponse {
  std::vector<HistoricalLogLine> lines;
  std::optional<std::int64_t> total;  // read and dropped
};
TORV_JSON_RECORD(HistoricalLogResponse, lines, total)

// How many lines are asked for when the caller names no limit.
inline constexpr std::uint32_t kDefaultMemberLogLimit = 500;

// GET "{realtime service over http}/parties/{party}/members/{member}/logs?limit={limit}" with the
// bearer token; the lines in the order the service sent them. Both ids go out as one encoded
// path segment each.
Result<std::vector<HistoricalLogLine>> pull_party_member_logs(const platform_client::PlatformContext& ctx,
                                                              const std::string& token, const std::string& party_id,
                                                              const std::string& member_user_id,
                                                              std::optional<std::uint32_t> limit);

}  // namespace torv::parties
