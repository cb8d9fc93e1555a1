#include "core/parties/platform.hpp"

namespace torv::parties {

namespace {

api::PlatformRequest row(std::string_view name, std::vector<std::string> ids = {}) {
  return api::PlatformRequest{&api::operation(name), std::move(ids), {}, std::nullopt};
}

}  // namespace

Result<std::vector<Party>> list_parties(const api::PlatformContext& ctx, const std::string& token) {
  TORV_TRY(auto answer, api::call<PartyListResponse>(ctx, token, row("list_parties")));
  return std::move(answer.parties);
}

Result<Party> create_party(const api::PlatformContext& ctx, const std::string& token, const std::string& name) {
  auto req = row("create_party");
  req.json_body = write_create_body(CreatePartyBody{name});
  TORV_TRY(auto answer, api::call<PartyResponse>(ctx, token, req));
  return std::move(answer.party);
}

Result<Party> get_party(const api::PlatformContext& ctx, const std::string& token, const std::string& party_id) {
  TORV_TRY(auto answer, api::call<PartyResponse>(ctx, token, row("get_party", {party_id})));
  return std::move(answer.party);
}

Result<PartyInvite> invite_to_party(const api::PlatformContext& ctx, const std::string& token,
                                    const std::string& party_id, const InviteToPartyBody& body) {
  auto req = row("invite_to_party", {party_id});
  req.json_body = write_invite_body(body);
  TORV_TRY(auto answer, api::call<InviteResponse>(ctx, token, req));
  return std::move(answer.invite);
}

Result<std::vector<PartyInvite>> list_party_invites(const api::PlatformContext& ctx, const std::string& token) {
  TORV_TRY(auto answer, api::call<InviteListResponse>(ctx, token, row("list_party_invites")));
  return std::move(answer.invites);
}

Result<Party> accept_party_invite(const api::PlatformContext& ctx, const std::string& token,
                                  const std::string& invite_id) {
  TORV_TRY(auto answer, api::call<PartyResponse>(ctx, token, row("accept_party_invite", {invite_id})));
  return std::move(answer.party);
}

}  // namespace torv::parties
