#pragma once
// The party cache: the launcher's mirror of what the platform last said about the player's
// parties, their members and the invitations received. Every operation works on a connection its
// caller has locked; nothing here is ever sent back to the platform.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/parties/records.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

// One `party` row as read back.
struct CachedParty {
  std::string id;
  std::string name;
  std::string leader_user_id;
  std::int64_t member_count = 0;
  PartyRole role = PartyRole::Member;  // LEADER only for the exact text "LEADER"
  std::int64_t joined_at = 0;
  std::int64_t server_updated_at = 0;
};

// A platform time as Unix seconds; 0 for a text that is not an RFC 3339 date-time with offset.
std::int64_t platform_time_secs(std::string_view text);

// Stores the party and replaces its members in one transaction. The player's own member entry
// gives the cached role and joining time; the joining time of a row already cached never changes.
Result<void> upsert_cached_party(state::Connection& c, const Party& party, const std::string& self_user_id);
// Deleting cascades to the members and the deployment state and unlinks synced profiles.
Result<void> delete_cached_party(state::Connection& c, const std::string& party_id);
// Replaces every received invitation with the list, atomically.
Result<void> replace_received_invites(state::Connection& c, const std::vector<PartyInvite>& invites);
// Every cached party, newest joining time first.
Result<std::vector<CachedParty>> list_cached_parties(state::Connection& c);

// The single statements the party commands run themselves.
inline constexpr const char* kSelectPartyIds = "SELECT id FROM party";
inline constexpr const char* kDeleteParty = "DELETE FROM party WHERE id = ?1";
inline constexpr const char* kDeleteReceivedInvite = "DELETE FROM party_invite_received WHERE id = ?1";

}  // namespace torv::parties
