#pragma once
// Party records shared by the party features. Field order is the JSON order, which is also the
// order the writers emit and the order of a record's array form. Identifiers and timestamps stay
// the platform's texts; only the cache turns times into numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_forms.hpp"
#include "core/json/read.hpp"

namespace torv::parties {

enum class PartyRole { Leader, Member };
TORV_JSON_ENUM(PartyRole, {PartyRole::Leader, "LEADER"}, {PartyRole::Member, "MEMBER"})

enum class InviteStatus { Pending, Accepted, Declined, Revoked, Expired };
TORV_JSON_ENUM(InviteStatus, {InviteStatus::Pending, "PENDING"}, {InviteStatus::Accepted, "ACCEPTED"},
               {InviteStatus::Declined, "DECLINED"}, {InviteStatus::Revoked, "REVOKED"},
               {InviteStatus::Expired, "EXPIRED"})

const char* role_text(PartyRole role);
const char* status_text(InviteStatus status);

struct PartyMember {
  std::string user_id;
  std::string handle;
  PartyRole role = PartyRole::Member;
  std::string joined_at;
};
TORV_JSON_RECORD(PartyMember, user_id, handle, role, joined_at)

struct Party {
  std::string id;
  std::string name;
  std::string leader_user_id;
  std::string created_at;
  std::string updated_at;
  std::vector<PartyMember> members;
  std::int32_t member_count = 0;  // the platform's count, never checked against `members`
};
TORV_JSON_RECORD(Party, id, name, leader_user_id, created_at, updated_at, members, member_count)

struct PartyInvite {
  std::string id;
  std::string party_id;
  std::string party_name;
  std::string invitee_user_id;
  std::string invited_by_user_id;
  std::optional<std::string> invited_by_handle;
  InviteStatus status = InviteStatus::Pending;
  std::string created_at;
  std::string expires_at;
};
TORV_JSON_RECORD(PartyInvite, id, party_id, party_name, invitee_user_id, invited_by_user_id, invited_by_handle, status,
                 created_at, expires_at)

struct PartyListResponse {
  std::vector<Party> parties;
  std::int64_t total = 0;
};
TORV_JSON_RECORD(PartyListResponse, parties, total)

struct PartyResponse {
  Party party;
};
TORV_JSON_RECORD(PartyResponse, party)

struct InviteListResponse {
  std::vector<PartyInvite> invites;
  std::int64_t total = 0;
};
TORV_JSON_RECORD(InviteListResponse, invites, total)

struct InviteResponse {
  PartyInvite invite;
};
TORV_JSON_RECORD(InviteResponse, invite)

struct CreatePartyBody {
  std::string name;
};
TORV_JSON_RECORD(CreatePartyBody, name)

// Keys without a value are left out of the body ("{}" with neither).
struct InviteToPartyBody {
  std::optional<std::string> invitee_user_id;
  std::optional<std::string> query;
};
inline auto torv_json_describe(const InviteToPartyBody*) {
  return json::record<InviteToPartyBody>(
      "InviteToPartyBody", json::field("invitee_user_id", &InviteToPartyBody::invitee_user_id, json::kSkipIfNone),
      json::field("query", &InviteToPartyBody::query, json::kSkipIfNone));
}

// The front-end forms: compact JSON in declared key order, absent handle as null.
std::string write_party(const Party& party);
std::string write_invite(const PartyInvite& invite);
std::string write_invites(const std::vector<PartyInvite>& invites);
std::string write_create_body(const CreatePartyBody& body);
std::string write_invite_body(const InviteToPartyBody& body);

struct UserSearchResult {
  std::string user_id;
  std::string handle;
};
TORV_JSON_RECORD(UserSearchResult, user_id, handle)

struct UserSearchResponse {
  std::vector<UserSearchResult> users;
};
TORV_JSON_RECORD(UserSearchResponse, users)

}  // namespace torv::parties

// Platform answers may carry these enums in their object form too.
TORV_JSON_ENUM_FORMS(torv::parties::PartyRole)
TORV_JSON_ENUM_FORMS(torv::parties::InviteStatus)
