#pragma once
// The platform's party requests that answer party records, typed beside those records. Each is
// one row of the API client's table sent once; ids go into the path as one encoded segment each.

#include <string>
#include <vector>

#include "core/api/client.hpp"
#include "core/parties/records.hpp"

namespace torv::parties {

Result<std::vector<Party>> list_parties(const api::PlatformContext& ctx, const std::string& token);
Result<Party> create_party(const api::PlatformContext& ctx, const std::string& token, const std::string& name);
Result<Party> get_party(const api::PlatformContext& ctx, const std::string& token, const std::string& party_id);
Result<PartyInvite> invite_to_party(const api::PlatformContext& ctx, const std::string& token,
                                    const std::string& party_id, const InviteToPartyBody& body);
Result<std::vector<PartyInvite>> list_party_invites(const api::PlatformContext& ctx, const std::string& token);
Result<Party> accept_party_invite(const api::PlatformContext& ctx, const std::string& token,
                                  const std::string& invite_id);

}  // namespace torv::parties
