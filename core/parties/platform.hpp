/*
 * Declares the party calls in two styles: those that hand back a record and those that report only
 * success or failure. Every call takes the platform context and the caller's token first, followed
 * by the ids or input it needs.
 */
#pragma once
// The platform's party requests that answer party records, typed beside those records. Each is
// one row of the API client's table sent once; ids go into the path as one encoded segment each.

#include <string>
#include <vector>

#include "core/parties/records.hpp"
#include "core/platform_client/client.hpp"

namespace torv::parties {

Result<std::vector<Party>> list_parties(const platform_client::PlatformContext& ctx, const std::string& token);
// The answer is the party as the service created it, so its id can be taken from there for later
// calls.
Result<Party> create_party(const platform_client::PlatformContext& ctx, const std::string& token,
                           const std::string& name);
Result<Party> get_party(const platform_client::PlatformContext& ctx, const std::string& token,
                        const std::string& party_id);
// Returns the invite, not the party; its counterparts below work on an invite id.
Result<PartyInvite> invite_to_party(const platform_client::PlatformContext& ctx, const std::string& token,
                                    const std::string& party_id, const InviteToPartyBody& body);
Result<std::vector<PartyInvite>> list_party_invites(const platform_client::PlatformContext& ctx,
                                                    const std::string& token);
// Takes the invite's id, not the party's, and returns the party it led to.
Result<Party> accept_party_invite(const platform_client::PlatformContext& ctx, const std::string& token,
                                  const std::string& invite_id);

// Success carries no updated party, so a caller that shows one must refresh it separately.
Result<void> disband_party(const platform_client::PlatformContext& ctx, const std::string& token,
                           const std::string& party_id);
Result<void> leave_party(const platform_client::PlatformContext& ctx, const std::string& token,
                         const std::string& party_id);
Result<void> kick_member(const platform_client::PlatformContext& ctx, const std::string& token,
                         const std::string& party_id, const std::string& user_id);
Result<void> decline_party_invite(const platform_client::PlatformContext& ctx, const std::string& token,
                                  const std::string& invite_id);
// Pass the text as typed. It is encoded inside, so text that is already encoded would be encoded
// twice, "%26" becoming "%2526".
Result<UserSearchResponse> search_users(const platform_client::PlatformContext& ctx, const std::string& token,
                                        const std::string& query);

}  // namespace torv::parties
