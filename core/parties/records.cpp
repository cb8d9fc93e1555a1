/*
 * Supplies the wire texts of the party enums and serialises party records through json::write.
 */
#include "core/parties/records.hpp"

#include "core/json/write.hpp"

namespace torv::parties {

const char* role_text(PartyRole role) { return role == PartyRole::Leader ? "LEADER" : "MEMBER"; }

const char* status_text(InviteStatus status) {
  // The null pointer only selects the InviteStatus table by its type.
  for (const auto& e : torv_json_enum(static_cast<const InviteStatus*>(nullptr)))
    if (e.value == status) return e.text;
  // Reached only by a value without a table entry, such as an integer cast outside the
  // enumerators.
  return "PENDING";
}

std::string write_party(const Party& party) { return json::write(party); }
std::string write_invite(const PartyInvite& invite) { return json::write(invite); }
std::string write_invites(const std::vector<PartyInvite>& invites) { return json::write(invites); }
std::string write_create_body(const CreatePartyBody& body) { return json::write(body); }
std::string write_invite_body(const InviteToPartyBody& body) { return json::write(body); }

}  // namespace torv::parties
