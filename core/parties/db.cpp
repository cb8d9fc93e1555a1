/*
 * Turns platform records into rows of three tables and reads the party rows back. Writes go
 * through run, which prepares, binds and executes one statement; the two that replace a set of
 * rows do so inside a transaction, deleting the old rows before inserting the new ones. A failed
 * statement's error leaves the transaction callback at once, so the statements after it are not
 * run. Times are turned from text into seconds on the way in and read back as plain integers.
 */
#include "core/parties/db.hpp"

#include "core/util/date.hpp"

namespace torv::parties {

namespace {

// joined_at is missing from the update list: a row stored with 100 keeps 100 when a later upsert
// binds 200, while name, leader, count, role and server time take the new values.
constexpr const char* kUpsertParty =
    "INSERT INTO party (id, name, leader_user_id, member_count, role, joined_at, server_updated_at, cached_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, unixepoch())\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "             name              = excluded.name,\n"
    "             leader_user_id    = excluded.leader_user_id,\n"
    "             member_count      = excluded.member_count,\n"
    "             role              = excluded.role,\n"
    "             server_updated_at = excluded.server_updated_at,\n"
    "             cached_at         = unixepoch()";

constexpr const char* kDeleteMembers = "DELETE FROM party_member WHERE party_id = ?1";

constexpr const char* kInsertMember =
    "INSERT INTO party_member (party_id, user_id, handle, role, joined_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr const char* kDeleteInvites = "DELETE FROM party_invite_received";

constexpr const char* kInsertInvite =
    "INSERT INTO party_invite_received\n"
    "                (id, party_id, party_name, invited_by_user_id, invited_by_handle,\n"
    "                 received_at, expires_at, status)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

constexpr const char* kSelectParties =
    "SELECT id, name, leader_user_id, member_count, role, joined_at, server_updated_at\n"
    "         FROM party ORDER BY joined_at DESC";

// Arguments are bound by position, so their order must follow ?1, ?2 and so on in the SQL text.
template <class... P>
Result<void> run(state::Connection& c, const char* sql, const P&... params) {
  TORV_TRY(state::Statement st, c.prepare(sql));
  st.bind_all(params...);
  return st.run();
}

}  // namespace

// A bad time becomes 0 instead of failing the write that carries it, so a stored 0 can mean
// "unknown".
std::int64_t platform_time_secs(std::string_view text) { return util::parse_rfc3339_secs(text).value_or(0); }

Result<void> upsert_cached_party(state::Connection& c, const Party& party, const std::string& self_user_id) {
  const PartyMember* self = nullptr;
  for (const auto& m : party.members) {
    if (m.user_id == self_user_id) {
      self = &m;
      break;
    }
  }
  // When the player is not in the member list the row is still written, with the Member role and a
  // joining time of 0.
  const char* role = role_text(self ? self->role : PartyRole::Member);
  const std::int64_t joined = self ? platform_time_secs(self->joined_at) : 0;
  const std::int64_t updated = platform_time_secs(party.updated_at);
  return c.transaction([&](state::Connection& t) -> Result<void> {
    TORV_TRY_VOID(run(t, kUpsertParty, party.id, party.name, party.leader_user_id,
                      static_cast<std::int64_t>(party.member_count), role, joined, updated));
    // Clearing first drops members who have left; an empty list leaves the party with no member
    // rows.
    TORV_TRY_VOID(run(t, kDeleteMembers, party.id));
    for (const auto& m : party.members)
      TORV_TRY_VOID(
          run(t, kInsertMember, party.id, m.user_id, m.handle, role_text(m.role), platform_time_secs(m.joined_at)));
    return {};
  });
}

Result<void> delete_cached_party(state::Connection& c, const std::string& party_id) {
  return run(c, kDeleteParty, party_id);
}

Result<void> replace_received_invites(state::Connection& c, const std::vector<PartyInvite>& invites) {
  return c.transaction([&](state::Connection& t) -> Result<void> {
    // The delete has no condition, so an empty list simply clears the table.
    TORV_TRY_VOID(run(t, kDeleteInvites));
    for (const auto& i : invites)
      TORV_TRY_VOID(run(t, kInsertInvite, i.id, i.party_id, i.party_name, i.invited_by_user_id, i.invited_by_handle,
                        platform_time_secs(i.created_at), platform_time_secs(i.expires_at), status_text(i.status)));
    return {};
  });
}

Result<std::vector<CachedParty>> list_cached_parties(state::Connection& c) {
  // Column numbers follow the order in kSelectParties, so the two must change together.
  return c.query_map(kSelectParties, [](const state::Row& r) -> Result<CachedParty> {
    CachedParty p;
    TORV_TRY(p.id, r.get<std::string>(0));
    TORV_TRY(p.name, r.get<std::string>(1));
    TORV_TRY(p.leader_user_id, r.get<std::string>(2));
    TORV_TRY(p.member_count, r.get<std::int64_t>(3));
    TORV_TRY(auto role, r.get<std::string>(4));
    p.role = role == "LEADER" ? PartyRole::Leader : PartyRole::Member;
    TORV_TRY(p.joined_at, r.get<std::int64_t>(5));
    TORV_TRY(p.server_updated_at, r.get<std::int64_t>(6));
    return p;
  });
}

}  // namespace torv::parties
