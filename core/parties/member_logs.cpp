/*
 * Builds one request for a member's stored log lines, sends it through the platform client and
 * unwraps the answer to the bare lines.
 */
#include "core/parties/member_logs.hpp"

#include <fmt/format.h>

namespace torv::parties {

Result<std::vector<HistoricalLogLine>> pull_party_member_logs(const platform_client::PlatformContext& ctx,
                                                              const std::string& token, const std::string& party_id,
                                                              const std::string& member_user_id,
                                                              std::optional<std::uint32_t> limit) {
  // The ids fill the path in order, party before member. No limit sends "limit=500"; an explicit 0
  // is sent as "limit=0".
  platform_client::PlatformRequest req{&platform_client::operation("pull_party_member_logs"),
                                       {party_id, member_user_id},
                                       fmt::format("limit={}", limit.value_or(kDefaultMemberLogLimit)),
                                       std::nullopt};
  TORV_TRY(HistoricalLogResponse response, platform_client::call<HistoricalLogResponse>(ctx, token, req));
  return std::move(response.lines);
}

}  // namespace torv::parties
