// Party realtime commands: the stored game-log lines of a party member.
#include "app/src/commands/registry.hpp"
#include "app/src/handles.hpp"
#include "core/parties/member_logs.hpp"

namespace torv::app::commands {
namespace {

const Registration fetch_member_logs(
    "fetch_party_member_logs", [](Call& c) -> std::expected<std::vector<parties::HistoricalLogLine>, std::string> {
      auto party_id = c.arg<std::string>("partyId");
      auto member = c.arg<std::string>("memberUserId");
      auto limit = c.opt_arg<std::uint32_t>("limit");
      auto token = require_quillory_token(c.state());
      if (!token) return std::unexpected(token.error());
      auto lines = parties::pull_party_member_logs(platform_context(c.state()), *token, party_id, member, limit);
      if (!lines) return std::unexpected(lines.error().display());
      return std::move(*lines);
    });

}  // namespace
}  // namespace torv::app::commands
