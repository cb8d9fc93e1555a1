/*
 * Wraps each party request in a typed function over the platform client. A call picks its table
 * row by name, fills in path ids, adds a JSON body or query where needed, and sends it with the
 * caller's token. Answers that wrap a single record or list are unwrapped before they are
 * returned, and errors pass through unchanged. No state is kept between calls.
 */
#include "core/parties/platform.hpp"

namespace torv::parties {

namespace {

using platform_client::row;

}  // namespace

Result<std::vector<Party>> list_parties(const platform_client::PlatformContext& ctx, const std::string& token) {
  TORV_TRY(auto answer, platform_client::call<PartyListResponse>(ctx, token, row("list_parties")));
  // The move is needed because returning a member of a local does not move it implicitly; without
  // it the whole list would be copied.
  return std::move(answer.parties);
}

Result<Party> create_party(const platform_client::PlatformContext& ctx, const std::string& token,
                           const std::string& name) {
  auto req = row("create_party");
  // The body is set on the request after the row is looked up, since row() takes only the name and
  // the path ids.
  req.json_body = write_create_body(CreatePartyBody{name});
  TORV_TRY(auto answer, platform_client::call<PartyResponse>(ctx, token, req));
  return std::move(answer.party);
}

Result<Party> get_party(const platform_client::PlatformContext& ctx, const std::string& token,
                        const std::string& party_id) {
  TORV_TRY(auto answer, platform_client::call<PartyResponse>(ctx, token, row("get_party", {party_id})));
  return std::move(answer.party);
}

Result<PartyInvite> invite_to_party(const platform_client::PlatformContext& ctx, const std::string& token,
                                    const std::string& party_id, const InviteToPartyBody& body) {
  auto req = row("invite_to_party", {party_id});
  // The party travels in the path, so the body holds only what InviteToPartyBody carries.
  req.json_body = write_invite_body(body);
  TORV_TRY(auto answer, platform_client::call<InviteResponse>(ctx, token, req));
  return std::move(answer.invite);
}

Result<std::vector<PartyInvite>> list_party_invites(const platform_client::PlatformContext& ctx,
                                                    const std::string& token) {
  TORV_TRY(auto answer, platform_client::call<InviteListResponse>(ctx, token, row("list_party_invites")));
  return std::move(answer.invites);
}

Result<Party> accept_party_invite(const platform_client::PlatformContext& ctx, const std::string& token,
                                  const std::string& invite_id) {
  // The path takes the invite's id, and the answer is the party itself, so no get_party call has
  // to follow.
  TORV_TRY(auto answer, platform_client::call<PartyResponse>(ctx, token, row("accept_party_invite", {invite_id})));
  return std::move(answer.party);
}

Result<void> disband_party(const platform_client::PlatformContext& ctx, const std::string& token,
                           const std::string& party_id) {
  // call_nothing is used where no record is handed back: the result tells only success or failure.
  return platform_client::call_nothing(ctx, token, row("disband_party", {party_id}));
}

Result<void> leave_party(const platform_client::PlatformContext& ctx, const std::string& token,
                         const std::string& party_id) {
  return platform_client::call_nothing(ctx, token, row("leave_party", {party_id}));
}

Result<void> kick_member(const platform_client::PlatformContext& ctx, const std::string& token,
                         const std::string& party_id, const std::string& user_id) {
  // The ids fill the path by position, party first. Both are plain strings, so swapping them would
  // still compile.
  return platform_client::call_nothing(ctx, token, row("kick_member", {party_id, user_id}));
}

Result<void> decline_party_invite(const platform_client::PlatformContext& ctx, const std::string& token,
                                  const std::string& invite_id) {
  return platform_client::call_nothing(ctx, token, row("decline_party_invite", {invite_id}));
}

Result<UserSearchResponse> search_users(const platform_client::PlatformContext& ctx, const std::string& token,
                                        const std::string& query) {
  auto req = row("search_users");
  // Encoding keeps the typed text inside the one parameter: "a&b" goes out as "q=a%26b", where a
  // bare "&" would start a second parameter.
  req.query = "q=" + platform_client::percent_encode_component(query);
  // The response is returned whole, not unwrapped as in the list calls above.
  return platform_client::call<UserSearchResponse>(ctx, token, req);
}

}  // namespace torv::parties
