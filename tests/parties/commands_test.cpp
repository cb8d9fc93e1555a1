// The party commands on a whole application state, against the fake platform's party model.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/quillory.hpp"
#include "core/parties/db.hpp"
#include "core/parties/service.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/parties.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using fakes::ScriptedReply;
using Json = nlohmann::ordered_json;

namespace {

// The answer of a command while no account is stored, without the "err:" that call() returns in
// front of it.
const std::string kSignedOut = "Not signed in to Quillory. Please sign in again.";
const fakes::PlatformUser kMe{"user-1", "me"};
const fakes::PlatformUser kBob{"dev_bob", "bob"};

// The members depend on their order: parties is built on platform, and app, declared last, is
// destroyed first, while the platform it talks to still exists. A test starts with no stored
// account and must call sign_in() before a command can reach the platform.
struct PartyApp : ::testing::Test {
  fakes::FakePlatform platform;
  fakes::FakeParties parties{platform};
  std::unique_ptr<torv::testing::TestApp> app;

  void SetUp() override {
    // Both tokens must be known to the platform, but the app acts as kMe alone, because sign_in()
    // stores "access-1".
    add_platform_user(platform, "access-1", kMe);
    add_platform_user(platform, "bob-token", kBob);
    // The app takes the platform's base URL while it is being configured, so the platform has to
    // be running before the app is made.
    platform.start();
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) { c.api_base_url = platform.base_url(); });
  }
  // Writes the account straight into the app's database instead of going through a login. Its
  // token has to match the one SetUp registered for kMe, or the platform could not tell whose
  // request it gets. A failed ASSERT here leaves this helper, not the test that called it.
  void sign_in() {
    auth::QuilloryAccount a{kMe.id, "me@example.test", std::nullopt, "access-1", std::nullopt, 4'000'000'000};
    ASSERT_TRUE(app->state().db->with(
        [&](state::Connection& c) { return auth::save_quillory_account(c, *app->state().secrets, a); }));
  }
  std::string call(const std::string& name, const std::string& args = "{}") { return app->call(name, args); }
  // Cuts the three characters "ok:" and parses the rest, so "ok:[]" becomes an empty array. An
  // "err:" answer is recorded as a failure and the test goes on; parsing runs with exceptions off,
  // so the leftover text gives a discarded value instead of a throw.
  Json ok(const std::string& name, const std::string& args = "{}") {
    std::string r = call(name, args);
    EXPECT_EQ(r.substr(0, 3), "ok:") << r;
    return Json::parse(r.substr(3), nullptr, false);
  }
  template <class F>
  auto sql(F&& f) {
    return app->state().db->with(std::forward<F>(f));
  }
  // The result is dereferenced unchecked, so the query has to be valid and yield one integer, as
  // SELECT COUNT(*) does even on an empty table.
  std::int64_t count(const std::string& query) {
    return *sql([&](state::Connection& c) { return c.query_one<std::int64_t>(query); });
  }
  // Sorted by id, so expected lists are written alphabetically and say nothing about the order in
  // which parties were stored.
  std::vector<std::string> cached_ids() {
    return *sql([](state::Connection& c) { return c.query_all<std::string>("SELECT id FROM party ORDER BY id"); });
  }
  // Call it right after the command under test, since a later request takes its place. At least
  // one request must have been logged, because back() on an empty log is undefined.
  fakes::LoggedRequest last_request() { return platform.server().requests().back(); }
};

// Builds a party in which user-1 is a plain member. `other` is a raw JSON object added as a second
// member, with no check for duplicates. The member_count of 7 disagrees with the list on purpose
// of comparison: a result of 7 can come from that field but not from counting members.
std::string party_json(const std::string& id, const std::string& self_joined, const std::string& other = "") {
  std::string members = R"({"user_id":"user-1","handle":"me","role":"MEMBER","joined_at":")" + self_joined + "\"}";
  if (!other.empty()) members += "," + other;
  return R"({"id":")" + id + R"(","name":"N)" + id +
         R"(","leader_user_id":"x","created_at":"c","updated_at":"u","members":[)" + members + R"(],"member_count":7})";
}

TEST_F(PartyApp, ThePlayersUserIdComesFromTheStoredAccount) {
  auto& s = app->state();
  auto none = parties::current_platform_user_id(*s.db, *s.secrets);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No Quillory account");
  sign_in();
  EXPECT_EQ(parties::current_platform_user_id(*s.db, *s.secrets), "user-1");
}

TEST_F(PartyApp, CreateListAndGetAgainstThePartyModel) {
  EXPECT_EQ(call("list_parties"), "err:" + kSignedOut);
  sign_in();
  EXPECT_EQ(call("list_parties"), "ok:[]");
  Json created = ok("create_party", R"({"name":"Crew"})");
  EXPECT_EQ(*parties.last_body("create_party"), R"({"name":"Crew"})");
  const std::string id = created["id"];
  EXPECT_EQ(created["members"].size(), 1u);
  EXPECT_EQ(created["members"][0]["role"], "LEADER");
  // Creating a party also caches it, before any list or get has run.
  EXPECT_EQ(cached_ids(), std::vector<std::string>{id});

  // This changes the platform's model only; the app learns of bob through the get_party below,
  // which rewrites the cached members to two rows.
  parties.add_member(id, kBob);
  Json got = ok("get_party", R"({"partyId":")" + id + "\"}");
  EXPECT_EQ(got["id"], id);
  EXPECT_EQ(got["members"].size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member"), 2);

  Json list = ok("list_parties");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["self_role"], "LEADER");
  EXPECT_EQ(list[0]["member_count"], 2);
  // The summary carries the joining time as a number, although the platform's party JSON holds it
  // as text.
  EXPECT_GT(list[0]["joined_at"].get<std::int64_t>(), 0);
  // Json is an ordered_json, which keeps keys as they were written, so this pins the order of the
  // summary's keys as well as their names.
  EXPECT_EQ(std::vector<std::string>({"id", "name", "leader_user_id", "member_count", "self_role", "joined_at"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [k, v] : list[0].items()) keys.push_back(k);
    return keys;
  }());
}

TEST_F(PartyApp, ListReconcilesWithThePlatformAndOrdersByJoiningTime) {
  sign_in();
  // A party cached earlier, with a deployment state and a synced profile, that is no longer listed.
  ASSERT_TRUE(sql([&](state::Connection& c) -> Result<void> {
    // The party goes in ahead of its deployment state, which refers to it by id. The joining time
    // "x" is no timestamp, and storing it has to work all the same.
    TORV_TRY_VOID(parties::upsert_cached_party(c, *json::read_text<parties::Party>(party_json("old", "x")), "user-1"));
    TORV_TRY_VOID(
        c.execute("INSERT INTO party_deployment_state (party_id, deployment_id, sequence, zip_sha256) "
                  "VALUES ('old', 'd1', 1, 'abc')"));
    return {};
  }));
  // The answer names "early" twice and claims a total of 99. Two parties are expected below, so
  // the repeat collapses into one and the total is not held against the list.
  platform.script("GET", "/api/torv/parties",
                  ScriptedReply{200,
                                R"({"parties":[)" + party_json("early", "2024-01-01T00:00:00Z") + "," +
                                    party_json("late", "2024-06-01T00:00:00Z") + "," +
                                    party_json("early", "2024-01-01T00:00:00Z") + R"(],"total":99})",
                                "application/json"});
  Json list = ok("list_parties");
  ASSERT_EQ(list.size(), 2u);
  // The latest joining time comes first: June stands before January, although the platform listed
  // them the other way round.
  EXPECT_EQ(list[0]["id"], "late");
  EXPECT_EQ(list[1]["id"], "early");
  EXPECT_EQ(list[0]["member_count"], 7);
  EXPECT_EQ(list[0]["self_role"], "MEMBER");
  // The extra parentheses keep the commas of the brace list from splitting the macro's arguments.
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"early", "late"}));
  // The row inserted for "old" went together with its party.
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_deployment_state"), 0);

  // Duplicate member ids in the second party: the first stays stored, nothing is removed.
  const std::string dup = R"({"user_id":"user-1","handle":"again","role":"MEMBER","joined_at":"x"})";
  platform.script("GET", "/api/torv/parties",
                  ScriptedReply{200,
                                R"({"parties":[)" + party_json("fresh", "2024-01-01T00:00:00Z") + "," +
                                    party_json("bad", "x", dup) + R"(],"total":2})",
                                "application/json"});
  EXPECT_EQ(call("list_parties"),
            "err:Database error: UNIQUE constraint failed: party_member.party_id, party_member.user_id");
  // "fresh" was stored before "bad" failed, and nothing of "bad" remains. "early" and "late" are
  // absent from this answer yet still cached, so dropping unlisted parties happens only after the
  // listed ones have been stored.
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"early", "fresh", "late"}));

  // An empty list is a valid answer, unlike a failed request, so it empties the cache.
  platform.script("GET", "/api/torv/parties", ScriptedReply{200, R"({"parties":[],"total":0})", "application/json"});
  EXPECT_EQ(call("list_parties"), "ok:[]");
  EXPECT_TRUE(cached_ids().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member"), 0);
}

TEST_F(PartyApp, PlatformFailuresLeaveTheCacheAlone) {
  sign_in();
  // The cases and the cache check below spell out "party-1", the id the model gives to this first
  // party.
  ok("get_party", R"({"partyId":")" + parties.add_party("Kept", kMe) + "\"}");
  struct Case {
    std::string command, args, method, path;
    ScriptedReply reply;
    std::string text;
  };
  // The parse errors carry exact positions. In {"parties":[]} the closing brace, where `total`
  // turns out to be missing, is character 14. In the last case the stray x is character 22, and it
  // is reported ahead of the fields the party lacks, so the text is checked to its end first. The
  // empty name reaches the platform, whose 422 is passed on.
  const std::vector<Case> cases = {
      {"list_parties",
       "{}",
       "GET",
       "/api/torv/parties",
       {500, "boom", "text/plain"},
       "HTTP error: list_parties (500 Internal Server Error): boom"},
      {"list_parties",
       "{}",
       "GET",
       "/api/torv/parties",
       {200, R"({"parties":[]})", "application/json"},
       "HTTP error: list_parties parse: missing field `total` at line 1 column 14"},
      {"create_party",
       R"({"name":""})",
       "POST",
       "/api/torv/parties",
       {422, "empty", "text/plain"},
       "HTTP error: create_party (422 Unprocessable Entity): empty"},
      {"get_party",
       R"({"partyId":"party-1"})",
       "GET",
       "/api/torv/parties/party-1",
       {404, "gone", "text/plain"},
       "HTTP error: get_party (404 Not Found): gone"},
      {"get_party",
       R"({"partyId":"party-1"})",
       "GET",
       "/api/torv/parties/party-1",
       {200, R"({"party":{"id":"p"}} x)", "application/json"},
       "HTTP error: get_party parse: trailing characters at line 1 column 22"},
  };
  for (const auto& c : cases) {
    platform.script(c.method, c.path, c.reply);
    EXPECT_EQ(call(c.command, c.args), "err:" + c.text) << c.command;
    // Two cases share a route, so the scripted reply is taken away before the next case sets its
    // own.
    platform.unscript(c.method, c.path);
    EXPECT_EQ(cached_ids(), std::vector<std::string>{"party-1"}) << c.command;
  }
  // A missing argument is refused by name, in a text without the "HTTP error" prefix of the
  // platform's failures.
  EXPECT_EQ(call("get_party", "{}"),
            "err:invalid args `partyId` for command `get_party`: command get_party missing required key partyId");
}

TEST_F(PartyApp, IdsReachThePlatformAsOneSegment) {
  sign_in();
  EXPECT_EQ(call("get_party", R"({"partyId":"a/b?c"})"),
            "err:HTTP error: get_party (404 Not Found): "
            R"({"error":"party not found"})");
  // The raw path is compared because a decoded one would hide the escaping. Unescaped, the slash
  // in "a/b?c" would add a segment and the question mark would start a query.
  EXPECT_EQ(last_request().raw_path, "/api/torv/parties/a%2Fb%3Fc");
  EXPECT_EQ(last_request().query, "");
  // The answer is ignored, as only the address matters. The dots are escaped too, since a bare
  // ".." segment means the parent path and could turn the request towards another route.
  call("kick_party_member", R"({"partyId":"..","userId":"x y"})");
  EXPECT_EQ(last_request().raw_path, "/api/torv/parties/%2E%2E/members/x%20y");
}

TEST_F(PartyApp, LeavingOrDisbandingForgetsThePartyButKeepsProfilesAndInvites) {
  sign_in();
  const fakes::PlatformUser lead{"lead", "lead"};
  add_platform_user(platform, "lead-token", lead);
  const std::string mine = parties.add_party("Mine", kMe);
  const std::string theirs = parties.add_party("Theirs", lead);
  parties.add_member(theirs, kMe);
  // Listing caches both parties, which the rows inserted below refer to.
  ok("list_parties");
  ASSERT_TRUE(sql([&](state::Connection& c) -> Result<void> {
    for (const auto& id : {mine, theirs}) {
      TORV_TRY_VOID(
          c.execute("INSERT INTO party_deployment_state (party_id, deployment_id, sequence, zip_sha256) "
                    "VALUES (?1, 'd1', 1, 'abc')",
                    id));
      TORV_TRY_VOID(
          c.execute("INSERT INTO profile (id, name, mc_version, game_dir, source_party_id, "
                    "source_party_deployment_id) VALUES (?1, 'Synced', '1.21.1', ?2, ?1, 'd1')",
                    id, (app->data_dir() / "profiles" / id).string()));
    }
    TORV_TRY_VOID(
        c.execute("INSERT INTO party_invite_received (id, party_id, party_name, invited_by_user_id, "
                  "received_at, expires_at) VALUES ('inv', ?1, 'Theirs', 'lead', 0, 0)",
                  theirs));
    return {};
  }));

  // The platform refuses: nothing local changes.
  EXPECT_EQ(call("disband_party", R"({"partyId":")" + theirs + "\"}"),
            R"(err:HTTP error: disband_party (403 Forbidden): {"error":"only the leader can disband the party"})");
  EXPECT_EQ(cached_ids().size(), 2u);

  EXPECT_EQ(call("leave_party", R"({"partyId":")" + theirs + "\"}"), "ok:null");
  EXPECT_EQ(call("disband_party", R"({"partyId":")" + mine + "\"}"), "ok:null");
  EXPECT_TRUE(cached_ids().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_deployment_state"), 0);
  // Both profiles survive with the link to their party cleared, while the deployment id they were
  // synced from stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile WHERE source_party_id IS NULL AND source_party_deployment_id = 'd1'"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_invite_received"), 1);
  // A party that was never cached is left the same way.
  platform.script("POST", "/api/torv/parties/elsewhere/leave", ScriptedReply{204, "", "text/plain"});
  // The 204 reply has no body, so success must not depend on parsing one.
  EXPECT_EQ(call("leave_party", R"({"partyId":"elsewhere"})"), "ok:null");
}

TEST_F(PartyApp, RemovingAMemberStoresThePartyAsReadAgain) {
  sign_in();
  const std::string id = parties.add_party("Crew", kMe);
  parties.add_member(id, kBob);
  ok("get_party", R"({"partyId":")" + id + "\"}");
  const std::string args = R"({"partyId":")" + id + R"(","userId":"dev_bob"})";
  const std::string kick_path = "/api/torv/parties/" + id + "/members/dev_bob";

  platform.script("DELETE", kick_path, ScriptedReply{403, "not yours", "text/plain"});
  // A refused removal ends the command before the party is read again, so both cached members
  // stay.
  EXPECT_EQ(call("kick_party_member", args), "err:HTTP error: kick_member (403 Forbidden): not yours");
  platform.unscript("DELETE", kick_path);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member"), 2);

  platform.script("GET", "/api/torv/parties/" + id, ScriptedReply{502, "", "text/plain"});
  // Here the DELETE goes through and the GET that follows it fails. The command reports the second
  // step's error, and the cache keeps bob although the platform has dropped him.
  EXPECT_EQ(call("kick_party_member", args), "err:HTTP error: get_party (502 Bad Gateway): ");
  platform.unscript("GET", "/api/torv/parties/" + id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member WHERE user_id = 'dev_bob'"), 1);
  EXPECT_EQ(parties.party(id)->members.size(), 1u);  // the platform did remove bob

  // Bob has to rejoin, because the previous attempt already removed him on the platform.
  parties.add_member(id, kBob);
  Json after = ok("kick_party_member", args);
  ASSERT_EQ(after["members"].size(), 1u);
  EXPECT_EQ(after["members"][0]["user_id"], "user-1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member WHERE user_id = 'dev_bob'"), 0);
}

TEST_F(PartyApp, SearchSendsTheEncodedQueryAndChecksTheAnswer) {
  sign_in();
  Json found = ok("search_users", R"({"query":"BO"})");
  EXPECT_EQ(found.dump(), R"([{"user_id":"dev_bob","handle":"bob"}])");
  EXPECT_EQ(call("search_users", R"({"query":"a b&c"})"), "ok:[]");
  EXPECT_EQ(last_request().query, "q=a%20b%26c");
  // An empty query is still sent, as "q=" with nothing after it, instead of being answered
  // locally.
  EXPECT_EQ(call("search_users", R"({"query":""})").substr(0, 3), "ok:");
  EXPECT_EQ(last_request().query, "q=");

  platform.script("GET", "/api/torv/users/search",
                  ScriptedReply{200, R"({"users":[{"user_id":"u","handle":"h","avatar":"x"}]})", "application/json"});
  // The unknown key `avatar` is dropped, not treated as an error.
  EXPECT_EQ(call("search_users", R"({"query":"h"})"), R"(ok:[{"user_id":"u","handle":"h"}])");
  platform.script("GET", "/api/torv/users/search", ScriptedReply{200, R"({"users":null})", "application/json"});
  // A null list is an error and not an empty result. Column 13 is the last letter of null in
  // {"users":null}.
  EXPECT_EQ(call("search_users", R"({"query":"h"})"),
            "err:HTTP error: search_users parse: invalid type: null, expected a sequence at line 1 column 13");
}

TEST_F(PartyApp, InviteBodiesLeaveOutAbsentKeys) {
  sign_in();
  const std::string id = parties.add_party("Crew", kMe);
  struct Case {
    std::string args;
    std::string body;
  };
  // An explicit null counts as absent, so the second case sends the query alone.
  const std::vector<Case> cases = {
      {R"({"partyId":"P"})", "{}"},
      {R"({"partyId":"P","query":"bob","inviteeUserId":null})", R"({"query":"bob"})"},
      {R"({"partyId":"P","inviteeUserId":"dev_bob"})", R"({"invitee_user_id":"dev_bob"})"},
      {R"({"partyId":"P","inviteeUserId":"dev_bob","query":"bob"})", R"({"invitee_user_id":"dev_bob","query":"bob"})"},
  };
  // Taken by value because the arguments are edited. The search includes the quotes, so it finds
  // the value "P" and replaces those three characters with the quoted party id.
  for (auto c : cases) {
    c.args.replace(c.args.find("\"P\""), 3, "\"" + id + "\"");
    // The platform may refuse some of these bodies; what was sent is the point, so the answer is
    // ignored.
    call("invite_to_party", c.args);
    EXPECT_EQ(*parties.last_body("invite_to_party"), c.body) << c.args;
  }
  Json invite = ok("invite_to_party", R"({"partyId":")" + id + R"(","query":"bob"})");
  EXPECT_EQ(invite["invitee_user_id"], "dev_bob");
  EXPECT_EQ(invite["invited_by_handle"], "me");
  EXPECT_EQ(invite["status"], "PENDING");
}

TEST_F(PartyApp, ReceivedInvitesAreRefreshedAcceptedAndDeclined) {
  sign_in();
  const fakes::PlatformUser lead{"lead", "lead"};
  add_platform_user(platform, "lead-token", lead);
  const std::string a = parties.add_party("A", lead);
  const std::string b = parties.add_party("B", lead);
  // The leader invites through the platform directly.
  for (const auto& id : {a, b}) {
    httplib::Client cli(platform.base_url());
    httplib::Headers h = {{"Authorization", "Bearer lead-token"}};
    auto r = cli.Post("/api/torv/parties/" + id + "/invites", h, R"({"invitee_user_id":"user-1"})", "application/json");
    ASSERT_TRUE(r && r->status == 201);
  }
  Json invites = ok("list_party_invites");
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_invite_received"), 2);

  // Relies on the invites coming back in the order they were made, so the first one belongs to
  // party A.
  const std::string first = invites[0]["id"], second = invites[1]["id"];
  Json joined = ok("accept_party_invite", R"({"inviteId":")" + first + "\"}");
  EXPECT_EQ(joined["id"], a);
  EXPECT_EQ(joined["members"].size(), 2u);
  EXPECT_EQ(cached_ids(), std::vector<std::string>{a});
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_invite_received WHERE id = '" + first + "'"), 0);

  // The reply is plain text and not JSON, yet declining succeeds: the body of a successful decline
  // is not parsed.
  platform.script("POST", "/api/torv/parties/invites/" + second + "/decline",
                  ScriptedReply{200, "declined, thanks", "text/plain"});
  EXPECT_EQ(call("decline_party_invite", R"({"inviteId":")" + second + "\"}"), "ok:null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_invite_received"), 0);

  // Duplicate ids roll the refresh back; an unknown status fails the whole list.
  const std::string invite = R"({"id":"i","party_id":"p","party_name":"n","invitee_user_id":"user-1",)"
                             R"("invited_by_user_id":"x","status":"EXPIRED","created_at":"c","expires_at":"e"})";
  platform.script("GET", "/api/torv/parties/invites",
                  ScriptedReply{200, R"({"invites":[)" + invite + R"(],"total":1})", "application/json"});
  // The platform left out invited_by_handle, and the command writes it as null just before the
  // status. The expected text is therefore the invite cut at "status" with that key put in
  // between.
  EXPECT_EQ(call("list_party_invites"),
            "ok:[" + invite.substr(0, invite.find(R"("status")")) +
                R"("invited_by_handle":null,"status":"EXPIRED","created_at":"c","expires_at":"e"}])");
  platform.script(
      "GET", "/api/torv/parties/invites",
      ScriptedReply{200, R"({"invites":[)" + invite + "," + invite + R"(],"total":2})", "application/json"});
  EXPECT_EQ(call("list_party_invites"), "err:Database error: UNIQUE constraint failed: party_invite_received.id");
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_invite_received WHERE id = 'i'"), 1);
}

}  // namespace
