/*
 * Turns each party command into a platform request and, where the answer concerns the player's own
 * parties or received invites, a matching change to the local tables. Commands that store a party
 * need the player's user id for the row, so they go through current_platform_user_id before they
 * take the database lock again for the write. list_parties is the one that brings the whole party
 * cache into line; the others touch only the party or invites they deal with, and searching and
 * inviting store nothing. Each step returns at its first error, so a failure after the request
 * leaves the platform's change standing.
 */
#include "core/parties/service.hpp"

#include <fmt/format.h>

#include <set>

#include "core/auth/quillory.hpp"
#include "core/parties/db.hpp"
#include "core/parties/platform.hpp"

namespace torv::parties {

namespace {

// A statement the command runs itself reports the database's own message, without prefix.
template <class T>
Result<void> bare(Result<T> r) {
  // The value of a successful statement is dropped here, so callers can return any execute result
  // as a plain success or failure.
  if (!r) return fail(std::move(r).error().without_prefix());
  return {};
}

// Stores the platform's party for the player; the one store takes the lock for itself.
Result<void> store_party(PartyServices& s, const Party& party) {
  // Looked up before the with below, because the lookup takes the lock itself; the two locks
  // follow one another and are never nested.
  auto self = current_platform_user_id(s.db, s.secrets);
  if (!self) return fail(std::move(self).error());
  return s.db.with([&](state::Connection& c) { return upsert_cached_party(c, party, *self); });
}

// The fields are filled by position, so the order must match PartySummary's declaration: id, name
// and leader are all strings, and swapping two of them would still compile. The cached role
// becomes self_role.
PartySummary summary_of(const CachedParty& p) {
  return PartySummary{p.id, p.name, p.leader_user_id, p.member_count, p.role, p.joined_at};
}

// Under the lock: every listed party stored, every other one removed, the cache read back.
Result<std::vector<CachedParty>> reconcile(state::Connection& c, const std::vector<Party>& listed,
                                           const std::string& self) {
  // Ids the platform listed. A party listed twice is held once here and merely stored twice below.
  std::set<std::string> keep;
  for (const auto& p : listed) keep.insert(p.id);
  // Storing comes before removing, and the first failure ends the pass before any party is
  // deleted.
  for (const auto& p : listed)
    if (auto r = upsert_cached_party(c, p, self); !r) return fail(std::move(r).error());
  // Read after the upserts, so the new parties are among these ids too, and keep spares them. With
  // a and b cached and b and c listed, the ids are a, b and c, and only a is deleted.
  auto ids = c.query_all<std::string>(kSelectPartyIds);
  if (!ids) return fail(std::move(ids).error().without_prefix());
  // An empty list from the platform is a valid answer and removes every cached party.
  for (const auto& id : *ids) {
    if (keep.contains(id)) continue;
    if (auto r = bare(c.execute(kDeleteParty, id)); !r) return fail(std::move(r).error());
  }
  // The caller gets rows from the cache rather than the platform's list, so their order and fields
  // are those of list_cached_parties.
  return list_cached_parties(c);
}

}  // namespace

// The load has three outcomes: a failed read, a read that found no account, and an account. The
// outer check must come first, since the inner value exists only when the read succeeded.
Result<std::string> current_platform_user_id(state::Database& db, const secrets::SecretStore& secrets) {
  auto account = db.with([&](state::Connection& c) { return auth::load_quillory_account(c, secrets); });
  if (!account)
    return fail(
        CoreError::party(fmt::format("{}: {}", kNoQuilloryAccount, account.error().display())).without_prefix());
  if (!*account) return fail(CoreError::party(kNoQuilloryAccount).without_prefix());
  return std::move((*account)->id);
}

Result<std::vector<PartySummary>> list_parties(PartyServices& s, const std::string& token) {
  // The qualified name is in this same namespace; the first argument picks the overload that sends
  // the request. Passing s instead of s.platform would make the function call itself.
  auto listed = parties::list_parties(s.platform, token);
  if (!listed) return fail(std::move(listed).error());
  auto self = current_platform_user_id(s.db, s.secrets);
  if (!self) return fail(std::move(self).error());
  // The whole reconcile runs in one with, so no other holder of the lock sees the cache between
  // the upserts and the deletes.
  auto cached = s.db.with([&](state::Connection& c) { return reconcile(c, *listed, *self); });
  if (!cached) return fail(std::move(cached).error());
  std::vector<PartySummary> out;
  out.reserve(cached->size());
  for (const auto& p : *cached) out.push_back(summary_of(p));
  return out;
}

// When only the store fails, the caller gets an error although the party exists on the platform;
// the next successful list_parties brings it into the cache.
Result<Party> create_party(PartyServices& s, const std::string& token, const std::string& name) {
  auto party = parties::create_party(s.platform, token, name);
  if (!party) return fail(std::move(party).error());
  if (auto stored = store_party(s, *party); !stored) return fail(std::move(stored).error());
  return std::move(*party);
}

// Reading one party also refreshes its cached row, which kick_party_member relies on to store the
// party after a removal.
Result<Party> get_party(PartyServices& s, const std::string& token, const std::string& party_id) {
  auto party = parties::get_party(s.platform, token, party_id);
  if (!party) return fail(std::move(party).error());
  if (auto stored = store_party(s, *party); !stored) return fail(std::move(stored).error());
  return std::move(*party);
}

Result<void> depart_party(PartyServices& s, const std::string& token, Departure how, const std::string& party_id) {
  // Anything other than Leave disbands, so a third Departure value would need a branch of its own
  // here.
  auto sent = how == Departure::Leave ? parties::leave_party(s.platform, token, party_id)
                                      : parties::disband_party(s.platform, token, party_id);
  if (!sent) return fail(std::move(sent).error());
  // Reached only once the platform has accepted; after a refusal the party stays cached.
  return s.db.with([&](state::Connection& c) { return delete_cached_party(c, party_id); });
}

Result<Party> kick_party_member(PartyServices& s, const std::string& token, const std::string& party_id,
                                const std::string& user_id) {
  // An error from here means nobody was removed, while one from get_party below comes after a
  // removal that went through.
  if (auto sent = parties::kick_member(s.platform, token, party_id, user_id); !sent)
    return fail(std::move(sent).error());
  // The platform's party after the removal is what is shown and cached, whoever it lists.
  return get_party(s, token, party_id);
}

Result<std::vector<parties::UserSearchResult>> search_users(PartyServices& s, const std::string& token,
                                                            const std::string& query) {
  auto found = parties::search_users(s.platform, token, query);
  if (!found) return fail(std::move(found).error());
  // Only the users are taken out of the platform's answer; other players' data is not cached.
  return std::move(found->users);
}

Result<PartyInvite> invite_to_party(PartyServices& s, const std::string& token, const std::string& party_id,
                                    const InviteToPartyBody& body) {
  return parties::invite_to_party(s.platform, token, party_id, body);
}

Result<std::vector<PartyInvite>> list_party_invites(PartyServices& s, const std::string& token) {
  auto invites = parties::list_party_invites(s.platform, token);
  if (!invites) return fail(std::move(invites).error());
  // The lambda reads the invites by reference, so they may be moved out to the caller only after
  // this has finished.
  auto stored = s.db.with([&](state::Connection& c) { return replace_received_invites(c, *invites); });
  if (!stored) return fail(std::move(stored).error());
  return std::move(*invites);
}

Result<Party> accept_party_invite(PartyServices& s, const std::string& token, const std::string& invite_id) {
  auto party = parties::accept_party_invite(s.platform, token, invite_id);
  if (!party) return fail(std::move(party).error());
  auto self = current_platform_user_id(s.db, s.secrets);
  if (!self) return fail(std::move(self).error());
  // Party and invite change under one lock. The invite is deleted last, so when the party cannot
  // be stored the invite is still there locally.
  auto done = s.db.with([&](state::Connection& c) -> Result<void> {
    if (auto r = upsert_cached_party(c, *party, *self); !r) return fail(std::move(r).error());
    return bare(c.execute(kDeleteReceivedInvite, invite_id));
  });
  if (!done) return fail(std::move(done).error());
  return std::move(*party);
}

// Needs no user id, since it deletes a row by invite id and stores no party.
Result<void> decline_party_invite(PartyServices& s, const std::string& token, const std::string& invite_id) {
  if (auto sent = parties::decline_party_invite(s.platform, token, invite_id); !sent)
    return fail(std::move(sent).error());
  return s.db.with([&](state::Connection& c) { return bare(c.execute(kDeleteReceivedInvite, invite_id)); });
}

}  // namespace torv::parties
