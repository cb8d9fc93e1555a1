/*
 * Answers the party, invite, deployment and user search requests of the fake platform from vectors
 * and maps in memory. A party request is turned into an operation name, matched to a calling user,
 * and then carried out under one mutex by the handler for that operation. The private handlers
 * rely on that lock being held already, while the methods tests call directly take it themselves.
 * A deployment sent over HTTP is registered first, its bundle is put into the platform's storage,
 * and the commit then makes it the party's current one; publish_deployment does all of this in one
 * call.
 */
#include "tests/fakes/platform/parties.hpp"

#include <httplib.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/download/checksum.hpp"

namespace torv::fakes {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kPartiesPrefix = "/api/torv/parties";
constexpr const char* kSearchPath = "/api/torv/users/search";

// Formats in UTC through gmtime_r, which is what makes the literal Z correct. A time of 0 gives
// "1970-01-01T00:00:00Z", 20 characters plus the terminator, well within the buffer.
std::string rfc3339(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string now_rfc3339() { return rfc3339(std::time(nullptr)); }

// The literal "invites" wins over a party id.
std::string operation(const std::string& method, const std::vector<std::string>& seg) {
  // The segments are what follows the prefix: {"p1", "invites"} with POST is invite_to_party,
  // while {"invites", "i1", "accept"} is accept_party_invite. An empty result means no such route.
  // The names returned here are also the keys for last_body, and handle dispatches on them.
  const bool invites = !seg.empty() && seg[0] == "invites";
  if (seg.empty()) return method == "GET" ? "list_parties" : method == "POST" ? "create_party" : "";
  if (invites && seg.size() == 1 && method == "GET") return "list_party_invites";
  if (invites && seg.size() == 3 && method == "POST" && seg[2] == "accept") return "accept_party_invite";
  if (invites && seg.size() == 3 && method == "POST" && seg[2] == "decline") return "decline_party_invite";
  // Stops other "invites" paths from reaching the party rules below. Without it, DELETE on
  // {"invites"} would be taken as disbanding a party with that id.
  if (invites) return "";
  if (seg.size() == 1) return method == "GET" ? "get_party" : method == "DELETE" ? "disband_party" : "";
  if (seg.size() == 2 && method == "POST" && seg[1] == "leave") return "leave_party";
  if (seg.size() == 2 && method == "POST" && seg[1] == "invites") return "invite_to_party";
  if (seg.size() == 3 && method == "DELETE" && seg[1] == "members") return "kick_member";
  if (seg.size() == 2 && method == "POST" && seg[1] == "deployments") return "register_party_deployment";
  if (seg.size() == 3 && method == "GET" && seg[1] == "deployments" && seg[2] == "current")
    return "get_current_party_deployment";
  if (seg.size() == 4 && method == "POST" && seg[1] == "deployments" && seg[3] == "commit")
    return "commit_party_deployment";
  return "";
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why) { send_json(res, status, {{"error", why}}); }

// member_count comes from the same vector as the members array, so the two agree.
Json party_json(const FakeParties::Party& p) {
  Json members = Json::array();
  for (const auto& m : p.members)
    members.push_back({{"user_id", m.user_id}, {"handle", m.handle}, {"role", m.role}, {"joined_at", m.joined_at}});
  return {{"id", p.id},
          {"name", p.name},
          {"leader_user_id", p.leader_user_id},
          {"created_at", p.created_at},
          {"updated_at", p.updated_at},
          {"members", members},
          {"member_count", p.members.size()}};
}

Json deployment_json(const FakeParties::Deployment& d, bool upper_digest) {
  // Works on a copy, so the stored digest keeps its case and only the reply changes.
  std::string digest = d.zip_sha256;
  if (upper_digest)
    for (auto& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The manifest is kept as text and parsed back here, so that it appears as nested JSON and not
  // as a quoted string. committed_at is an explicit null until the deployment is committed.
  return {{"id", d.id},
          {"party_id", d.party_id},
          {"announced_by_user_id", d.announced_by_user_id},
          {"sequence", d.sequence},
          {"size_bytes", d.size_bytes},
          {"zip_sha256", digest},
          {"manifest", Json::parse(d.manifest_json, nullptr, false)},
          {"status", d.status},
          {"created_at", d.created_at},
          {"committed_at", d.committed_at ? Json(*d.committed_at) : Json(nullptr)}};
}

std::string sha256_hex(const std::string& bytes) {
  download::ChecksumHasher h(download::HashAlgorithm::sha256);
  h.update(bytes);
  return std::move(h).finish();
}

bool is_member(const FakeParties::Party& p, const std::string& user_id) {
  return std::any_of(p.members.begin(), p.members.end(), [&](const auto& m) { return m.user_id == user_id; });
}

// The party's updated_at moves even if nobody matched, so change_membership checks membership
// before it removes someone else.
void remove_member(FakeParties::Party& p, const std::string& user_id) {
  std::erase_if(p.members, [&](const auto& m) { return m.user_id == user_id; });
  p.updated_at = now_rfc3339();
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

// Registers one pattern for each of three methods and leaves telling the routes apart to handle.
// The optional group accepts the bare prefix or a slash with more behind it, but not a longer word
// such as "partiesx". The handlers capture this, so the object must stay alive while the server
// can call them.
FakeParties::FakeParties(FakePlatform& platform) : platform_(platform) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    std::string m = method;
    platform_.server().on(m, std::string("^") + kPartiesPrefix + "(/.*)?$",
                          [this, m](const httplib::Request& req, httplib::Response& res) { handle(m, req, res); });
  }
  platform_.server().on("GET", kSearchPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!platform_caller(platform_, req.get_header_value("Authorization"))) return refuse(res, 401, "unauthorized");
    // Both sides are lowered, so the search is a case-insensitive substring match: "AL" finds
    // "alice" and "Sally". An empty or missing q matches every user.
    const std::string q = lower(req.get_param_value("q"));
    Json users = Json::array();
    for (const auto& u : platform_users(platform_))
      if (lower(u.handle).find(q) != std::string::npos) users.push_back({{"user_id", u.id}, {"handle", u.handle}});
    send_json(res, 200, {{"users", users}});
  });
}

// Creates a party directly, without a request. The leader is recorded both in leader_user_id and
// as the first member; is_member looks only at the member list, so the second entry is what gives
// the leader access.
std::string FakeParties::add_party(const std::string& name, const PlatformUser& leader) {
  std::lock_guard lock(mutex_);
  const std::string now = now_rfc3339();
  // next_id_ is shared by parties, invites and deployments, so numbers do not repeat across kinds:
  // party-1 may be followed by invite-2 and dep-3.
  Party p{"party-" + std::to_string(++next_id_),      name, leader.id, now, now,
          {{leader.id, leader.handle, "LEADER", now}}};
  parties_.push_back(p);
  return p.id;
}

// An unknown party id is ignored silently. The role is stored as given and leaves leader_user_id
// alone, which is the field the leader checks use.
void FakeParties::add_member(const std::string& party_id, const PlatformUser& user, const std::string& role) {
  std::lock_guard lock(mutex_);
  for (auto& p : parties_)
    if (p.id == party_id) p.members.push_back({user.id, user.handle, role, now_rfc3339()});
}

// Returns a copy, so the caller can read it after the lock is gone but will not see later changes.
std::optional<FakeParties::Party> FakeParties::party(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : parties_)
    if (p.id == id) return p;
  return std::nullopt;
}

std::vector<FakeParties::Invite> FakeParties::invites() const {
  std::lock_guard lock(mutex_);
  return invites_;
}

std::optional<std::string> FakeParties::last_body(const std::string& op) const {
  std::lock_guard lock(mutex_);
  auto it = bodies_.find(op);
  if (it == bodies_.end()) return std::nullopt;
  return it->second;
}

void FakeParties::handle(const std::string& method, const httplib::Request& req, httplib::Response& res) {
  const auto seg = path_segments(req.target, kPartiesPrefix);
  const std::string op = operation(method, seg);
  // An unknown route is refused before the caller is identified, so it gives 404 even without
  // credentials.
  if (op.empty()) return refuse(res, 404, "no such route");
  auto me = platform_caller(platform_, req.get_header_value("Authorization"));
  if (!me) return refuse(res, 401, "unauthorized");
  const auto users = platform_users(platform_);
  std::lock_guard lock(mutex_);
  // Recorded before validation, so last_body also returns bodies that are then refused. Unknown
  // routes and unauthorized calls leave no trace, and a later call of the same operation
  // overwrites the entry.
  bodies_[op] = req.body;
  if (op == "list_parties") {
    Json list = Json::array();
    for (const auto& p : parties_)
      if (is_member(p, me->id)) list.push_back(party_json(p));
    return send_json(res, 200, {{"parties", list}, {"total", list.size()}});
  }
  if (op == "create_party") {
    // With exceptions switched off, malformed JSON yields a value that is not an object, so it
    // ends in the same 400 as a missing name. An empty name is told apart with 422.
    auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
      return refuse(res, 400, "name is required");
    const std::string name = body["name"].get<std::string>();
    if (name.empty()) return refuse(res, 422, "name must not be empty");
    const std::string now = now_rfc3339();
    parties_.push_back(
        {"party-" + std::to_string(++next_id_), name, me->id, now, now, {{me->id, me->handle, "LEADER", now}}});
    return send_json(res, 201, {{"party", party_json(parties_.back())}});
  }
  if (op == "list_party_invites") {
    Json list = Json::array();
    for (const auto& i : invites_)
      if (i.invitee_user_id == me->id && i.status == "PENDING") list.push_back(Json::parse(invite_json(i, users)));
    return send_json(res, 200, {{"invites", list}, {"total", list.size()}});
  }
  // Invite answers must branch off before the party lookup: the invitee is usually not a member
  // yet, and seg[0] is "invites" here, not a party id.
  if (op == "accept_party_invite" || op == "decline_party_invite") return answer_invite(op, seg[1], *me, res);
  // Someone outside the party gets the same 404 as for an unknown id. The pointer refers into
  // parties_, so it holds only under the lock and until that vector changes.
  Party* party = nullptr;
  for (auto& p : parties_)
    if (p.id == seg[0] && is_member(p, me->id)) party = &p;
  if (!party) return refuse(res, 404, "party not found");
  if (op == "get_party") return send_json(res, 200, {{"party", party_json(*party)}});
  if (op == "invite_to_party") return invite(*party, *me, users, req.body, res);
  if (op.find("deployment") != std::string::npos) return deployment_route(op, *party, seg, *me, req.body, res);
  // Only leave_party, disband_party and kick_member are left at this point.
  change_membership(op, *party, seg, *me, res);
}

// Needs mutex_ held, as it reads parties_. The result is text, which the invite list parses back
// and invite splices into its reply. invited_by_handle is left out when the inviter is not among
// the users.
std::string FakeParties::invite_json(const Invite& i, const std::vector<PlatformUser>& users) const {
  std::string party_name;
  for (const auto& p : parties_)
    if (p.id == i.party_id) party_name = p.name;
  Json j = {{"id", i.id},
            {"party_id", i.party_id},
            {"party_name", party_name},
            {"invitee_user_id", i.invitee_user_id},
            {"invited_by_user_id", i.invited_by_user_id}};
  for (const auto& u : users)
    if (u.id == i.invited_by_user_id) j["invited_by_handle"] = u.handle;
  j["status"] = i.status;
  j["created_at"] = i.created_at;
  j["expires_at"] = i.expires_at;
  return j.dump();
}

// Only a pending invite addressed to the caller can be answered, so someone else's invite, or a
// second answer to the same one, gets 404.
void FakeParties::answer_invite(const std::string& op, const std::string& invite_id, const PlatformUser& me,
                                httplib::Response& res) {
  Invite* invite = nullptr;
  for (auto& i : invites_)
    if (i.id == invite_id && i.invitee_user_id == me.id && i.status == "PENDING") invite = &i;
  if (!invite) return refuse(res, 404, "invite not found");
  if (op == "decline_party_invite") {
    invite->status = "DECLINED";
    res.status = 204;
    return;
  }
  invite->status = "ACCEPTED";
  for (auto& p : parties_) {
    if (p.id != invite->party_id) continue;
    // The invitee may have joined by another way, such as add_member, while the invite was
    // pending; the check avoids a second entry.
    if (!is_member(p, me.id)) p.members.push_back({me.id, me.handle, "MEMBER", now_rfc3339()});
    p.updated_at = now_rfc3339();
    return send_json(res, 200, {{"party", party_json(p)}});
  }
  refuse(res, 410, "party is gone");
}

void FakeParties::change_membership(const std::string& op, Party& party, const std::vector<std::string>& seg,
                                    const PlatformUser& me, httplib::Response& res) {
  const bool leader = party.leader_user_id == me.id;
  if (op == "leave_party") {
    // Refusing this keeps leader_user_id pointing at an actual member.
    if (leader) return refuse(res, 409, "the leader disbands the party instead");
    remove_member(party, me.id);
  } else if (op == "disband_party") {
    if (!leader) return refuse(res, 403, "only the leader can disband the party");
    // The id is copied because party refers to an element of parties_, which erase_if moves over
    // or destroys while the comparison still needs the value.
    const std::string id = party.id;
    // Pending invites are marked and not erased, so they can no longer be accepted but still show
    // up in invites().
    for (auto& i : invites_)
      if (i.party_id == id && i.status == "PENDING") i.status = "REVOKED";
    std::erase_if(parties_, [&](const auto& p) { return p.id == id; });
  } else {
    if (!leader) return refuse(res, 403, "only the leader can remove members");
    // Checked before membership, since the leader is a member and would otherwise be removed from
    // the party they lead.
    if (seg[2] == me.id) return refuse(res, 409, "the leader cannot remove themselves");
    if (!is_member(party, seg[2])) return refuse(res, 404, "not a member");
    remove_member(party, seg[2]);
  }
  res.status = 204;
}

// handle has already made sure that the caller is a member, and any member may invite. The invitee
// is named by id or by handle.
void FakeParties::invite(Party& party, const PlatformUser& me, const std::vector<PlatformUser>& users,
                         const std::string& body_text, httplib::Response& res) {
  auto body = Json::parse(body_text, nullptr, false);
  if (!body.is_object()) return refuse(res, 400, "expected an object");
  std::optional<std::string> invitee;
  // A matching id wins over the query. The query must equal the handle exactly, including case,
  // unlike the user search. A value that is not a string just compares unequal.
  for (const auto& u : users)
    if (body.contains("invitee_user_id") && body["invitee_user_id"] == u.id) invitee = u.id;
  for (const auto& u : users)
    if (!invitee && body.contains("query") && body["query"] == u.handle) invitee = u.id;
  if (!invitee) return refuse(res, 404, "no such user");
  if (is_member(party, *invitee)) return refuse(res, 409, "already a member");
  // The expiry is seven days of 86400 seconds, or 604800 seconds, after now.
  Invite invite{"invite-" + std::to_string(++next_id_), party.id, *invitee, me.id, "PENDING", now_rfc3339(),
                rfc3339(std::time(nullptr) + 7 * 86400)};
  invites_.push_back(invite);
  res.status = 201;
  res.set_content(R"({"invite":)" + invite_json(invite, users) + "}", "application/json");
}

void FakeParties::renumber_on_commit(bool on) {
  std::lock_guard lock(mutex_);
  renumber_on_commit_ = on;
}

// Replaces the upload address in later register replies; nullopt goes back to the platform's own
// storage address for the deployment.
void FakeParties::answer_upload_url(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  upload_url_ = std::move(url);
}

// Affects only the reply for the current deployment; register and commit replies keep the stored
// case.
void FakeParties::serve_upper_case_digest(bool on) {
  std::lock_guard lock(mutex_);
  upper_case_digest_ = on;
}

// Stores a deployment that is already committed and current, bypassing the register, upload and
// commit requests. A digest passed in is used in place of the computed one, so it can be made to
// disagree with the bundle.
std::string FakeParties::publish_deployment(const std::string& party_id, const std::string& user_id,
                                            const std::string& bundle, const std::string& manifest_json,
                                            const std::optional<std::string>& zip_sha256) {
  std::lock_guard lock(mutex_);
  Deployment d;
  d.id = "dep-" + std::to_string(++next_id_);
  d.party_id = party_id;
  d.announced_by_user_id = user_id;
  // The sequence counts deployments of all parties together: if two exist anywhere, the next one
  // gets 3.
  d.sequence = static_cast<std::int64_t>(deployments_.size()) + 1;
  d.size_bytes = static_cast<std::int64_t>(bundle.size());
  d.zip_sha256 = zip_sha256.value_or(sha256_hex(bundle));
  d.manifest_json = manifest_json;
  d.status = "committed";
  d.created_at = now_rfc3339();
  d.committed_at = d.created_at;
  d.storage_key = "deployments/" + d.id + ".zip";
  platform_.put_object(d.storage_key, bundle);
  deployments_.push_back(d);
  current_[party_id] = d.id;
  return d.id;
}

std::vector<FakeParties::Deployment> FakeParties::deployments() const {
  std::lock_guard lock(mutex_);
  return deployments_;
}

// current_ holds only the id, so the deployment is looked up by it; a party that never had one
// committed gives nullopt.
std::optional<FakeParties::Deployment> FakeParties::current_deployment(const std::string& party_id) const {
  std::lock_guard lock(mutex_);
  auto it = current_.find(party_id);
  if (it == current_.end()) return std::nullopt;
  for (const auto& d : deployments_)
    if (d.id == it->second) return d;
  return std::nullopt;
}

// Runs with mutex_ held by handle and with party already checked for the caller's membership.
void FakeParties::deployment_route(const std::string& op, Party& party, const std::vector<std::string>& seg,
                                   const PlatformUser& me, const std::string& body_text, httplib::Response& res) {
  if (op == "get_current_party_deployment") {
    auto it = current_.find(party.id);
    const Deployment* d = nullptr;
    for (const auto& dep : deployments_)
      if (it != current_.end() && dep.id == it->second) d = &dep;
    if (!d) return refuse(res, 404, "no deployment");
    return send_json(res, 200,
                     {{"deployment", deployment_json(*d, upper_case_digest_)},
                      {"download_url", platform_.storage_url(d->storage_key)},
                      {"expires_in", 600}});
  }
  if (op == "register_party_deployment") {
    auto body = Json::parse(body_text, nullptr, false);
    // The type checks come before the get calls further down, which throw on a wrong type. The
    // manifest may be any JSON value, as it is only dumped to text.
    if (!body.is_object() || !body.contains("zip_sha256") || !body["zip_sha256"].is_string() ||
        !body.contains("size_bytes") || !body["size_bytes"].is_number_integer() || !body.contains("manifest"))
      return refuse(res, 400, "zip_sha256, size_bytes and manifest are required");
    Deployment d;
    d.id = "dep-" + std::to_string(++next_id_);
    d.party_id = party.id;
    d.announced_by_user_id = me.id;
    d.sequence = static_cast<std::int64_t>(deployments_.size()) + 1;
    d.size_bytes = body["size_bytes"].get<std::int64_t>();
    d.zip_sha256 = body["zip_sha256"].get<std::string>();
    d.manifest_json = body["manifest"].dump();
    d.created_at = now_rfc3339();
    d.storage_key = "deployments/" + d.id + ".zip";
    // The deployment is stored but current_ is left alone, so members keep getting the previous
    // one until the commit.
    deployments_.push_back(d);
    return send_json(res, 201,
                     {{"deployment", deployment_json(d, false)},
                      {"upload_url", upload_url_.value_or(platform_.storage_url(d.storage_key))},
                      {"r2_key", d.storage_key},
                      {"expires_in", 600}});
  }
  for (auto& d : deployments_) {
    // A deployment of another party is passed over, so its id gives 404 here.
    if (d.id != seg[2] || d.party_id != party.id) continue;
    if (d.announced_by_user_id != me.id) return refuse(res, 403, "not your deployment");
    // Commit requires an object under the storage key, so the bundle has to be uploaded between
    // register and commit.
    if (!platform_.object_info(d.storage_key)) return refuse(res, 409, "bundle not uploaded");
    d.status = "committed";
    d.committed_at = now_rfc3339();
    // Gives the committed deployment a new identity: "dep-3" with sequence 1 becomes "dep-3-c"
    // with 101. This has to come before current_ is set, or the current id would match nothing.
    // storage_key keeps the old id, so the uploaded bundle is still found.
    if (renumber_on_commit_) {
      d.id += "-c";
      d.sequence += 100;
    }
    current_[party.id] = d.id;
    return send_json(res, 200, {{"deployment", deployment_json(d, false)}});
  }
  refuse(res, 404, "no such deployment");
}

}  // namespace torv::fakes
