#pragma once
// The party commands: platform first, then the player's own user id, then the cache. Nothing is
// answered from the cache, retried or undone, and the database lock is never held across a
// request. Failures show as the front end shows them: a core error's display text, the plain
// texts of the account lookup, or a statement's own message where a command runs it itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/parties/records.hpp"
#include "core/platform_client/client.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

inline constexpr const char* kNoQuilloryAccount = "No Quillory account";

struct PartyServices {
  state::Database& db;
  const secrets::SecretStore& secrets;
  platform_client::PlatformContext platform;
};

// One element of the party list: the cached row as the Parties page shows it.
struct PartySummary {
  std::string id;
  std::string name;
  std::string leader_user_id;
  std::int64_t member_count = 0;
  PartyRole self_role = PartyRole::Member;
  std::int64_t joined_at = 0;
};
TORV_JSON_RECORD(PartySummary, id, name, leader_user_id, member_count, self_role, joined_at)

// The stored platform account's id: "No Quillory account" without one, "No Quillory account: {}"
// when it cannot be read. Takes the database lock for the read only.
Result<std::string> current_platform_user_id(state::Database& db, const secrets::SecretStore& secrets);

Result<std::vector<PartySummary>> list_parties(PartyServices& s, const std::string& token);
Result<Party> create_party(PartyServices& s, const std::string& token, const std::string& name);
Result<Party> get_party(PartyServices& s, const std::string& token, const std::string& party_id);

enum class Departure { Leave, Disband };
// Leaves or disbands on the platform, then forgets the party locally (members and deployment
// state go with it; a profile synced from it stays, unlinked).
Result<void> depart_party(PartyServices& s, const std::string& token, Departure how, const std::string& party_id);
// Removes the member on the platform, then re-reads and stores the party; answers that party.
Result<Party> kick_party_member(PartyServices& s, const std::string& token, const std::string& party_id,
                                const std::string& user_id);
Result<std::vector<parties::UserSearchResult>> search_users(PartyServices& s, const std::string& token,
                                                            const std::string& query);
Result<PartyInvite> invite_to_party(PartyServices& s, const std::string& token, const std::string& party_id,
                                    const InviteToPartyBody& body);
Result<std::vector<PartyInvite>> list_party_invites(PartyServices& s, const std::string& token);
Result<Party> accept_party_invite(PartyServices& s, const std::string& token, const std::string& invite_id);
Result<void> decline_party_invite(PartyServices& s, const std::string& token, const std::string& invite_id);

}  // namespace torv::parties
