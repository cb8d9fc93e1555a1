// Parties: listing, creating and viewing parties, leaving, disbanding and removing members,
// finding users and party invites. Every command needs the platform token first.
#include <optional>
#include <string>

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/parties/service.hpp"

namespace torv::app::commands {
namespace {

// Runs the party commands, all through with_token, which obtains the platform token, builds the
// services and calls the command's own lambda with both. Handlers read their arguments first, so
// these are decoded before a token is requested. The lambdas capture those arguments by reference,
// which works because with_token calls them before it returns.
parties::PartyServices party_services(AppState& s) { return {*s.db, *s.secrets, platform_context(s)}; }

// Runs `fn(services, token)` once a platform token is had; without one, the sign-in text.
template <class F>
auto with_token(Call& c, F&& fn) -> decltype(fn(std::declval<parties::PartyServices&>(), std::string())) {
  auto token = require_quillory_token(c.state());
  // On failure fn is not called at all. Its return type must therefore be one that fail() can
  // convert to, since both paths share it.
  if (!token) return fail(std::move(token).error());
  auto services = party_services(c.state());
  // services lives in this frame and is lent by reference, so fn must not keep it beyond the call.
  return fn(services, *token);
}

const Registration list_parties_cmd("list_parties", [](Call& c) {
  return with_token(c, [](auto& s, const std::string& t) { return parties::list_parties(s, t); });
});

const Registration create_party_cmd("create_party", [](Call& c) {
  auto name = c.arg<std::string>("name");
  return with_token(c, [&](auto& s, const std::string& t) { return parties::create_party(s, t, name); });
});

const Registration get_party_cmd("get_party", [](Call& c) {
  auto party_id = c.arg<std::string>("partyId");
  return with_token(c, [&](auto& s, const std::string& t) { return parties::get_party(s, t, party_id); });
});

const Registration leave_party_cmd("leave_party", [](Call& c) {
  auto party_id = c.arg<std::string>("partyId");
  return with_token(c, [&](auto& s, const std::string& t) {
    // Leaving and disbanding share depart_party and differ only in the Departure value, so a
    // change there touches both commands.
    return parties::depart_party(s, t, parties::Departure::Leave, party_id);
  });
});

const Registration disband_party_cmd("disband_party", [](Call& c) {
  auto party_id = c.arg<std::string>("partyId");
  return with_token(c, [&](auto& s, const std::string& t) {
    return parties::depart_party(s, t, parties::Departure::Disband, party_id);
  });
});

const Registration kick_party_member_cmd("kick_party_member", [](Call& c) {
  auto party_id = c.arg<std::string>("partyId");
  auto user_id = c.arg<std::string>("userId");
  // The party id goes before the user id; both are strings, so a swap would compile.
  return with_token(c,
                    [&](auto& s, const std::string& t) { return parties::kick_party_member(s, t, party_id, user_id); });
});

const Registration search_users_cmd("search_users", [](Call& c) {
  auto query = c.arg<std::string>("query");
  return with_token(c, [&](auto& s, const std::string& t) { return parties::search_users(s, t, query); });
});

const Registration invite_to_party_cmd("invite_to_party", [](Call& c) {
  auto party_id = c.arg<std::string>("partyId");
  // Both fields are optional and forwarded as they came: sending neither, or both, is not rejected
  // here but left to invite_to_party.
  parties::InviteToPartyBody body{c.opt_arg<std::string>("inviteeUserId"), c.opt_arg<std::string>("query")};
  return with_token(c, [&](auto& s, const std::string& t) { return parties::invite_to_party(s, t, party_id, body); });
});

const Registration list_party_invites_cmd("list_party_invites", [](Call& c) {
  return with_token(c, [](auto& s, const std::string& t) { return parties::list_party_invites(s, t); });
});

// Accepting and declining are addressed by the invite's id, not the party's.
const Registration accept_party_invite_cmd("accept_party_invite", [](Call& c) {
  auto invite_id = c.arg<std::string>("inviteId");
  return with_token(c, [&](auto& s, const std::string& t) { return parties::accept_party_invite(s, t, invite_id); });
});

const Registration decline_party_invite_cmd("decline_party_invite", [](Call& c) {
  auto invite_id = c.arg<std::string>("inviteId");
  return with_token(c, [&](auto& s, const std::string& t) { return parties::decline_party_invite(s, t, invite_id); });
});

}  // namespace
}  // namespace torv::app::commands
