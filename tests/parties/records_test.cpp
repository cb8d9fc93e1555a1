// Reading the platform's party records and writing the forms the Parties page receives.
#include "core/parties/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"

using namespace torv;
using namespace torv::parties;

namespace {

// "ok" or the reader's text with its position.
template <class T>
std::string read_outcome(const std::string& body) {
  // Success and failure come back as one string, so a single table column can hold either; the
  // failure text carries line and column, which makes the position part of what is checked.
  auto r = json::read_text<T>(body);
  return r ? "ok" : r.error().text();
}

const std::string kMember = R"({"user_id":"u1","handle":"ann","role":"LEADER","joined_at":"2024-05-01T10:00:00Z"})";

// A party object with the given members text and extra members text spliced in.
std::string party(const std::string& members = "[" + kMember + "]", const std::string& extra = "") {
  // Both arguments go in as raw JSON text. `extra` lands after member_count, so it has to bring
  // its own leading comma. The columns expected below count on this exact layout: party("[]") is
  // one line of 111 characters, with the value of member_count at column 110, so renaming or
  // reordering anything here moves them.
  return R"({"id":"p1","name":"Crew","leader_user_id":"u1","created_at":"c","updated_at":"u","members":)" + members +
         R"(,"member_count":1)" + extra + "}";
}

std::string member_with_role(const std::string& role) {
  // The role goes in as a raw token, so a string role must carry its own quotes and an object, a
  // number or null can be tried in its place. Inside party() the role's value begins at column
  // 131.
  return R"([{"user_id":"u1","handle":"ann","role":)" + role + R"(,"joined_at":"j"}])";
}

TEST(PartyRecords, ReadsAndRefusesPartiesWithTheirTexts) {
  struct Case {
    std::string body;
    std::string outcome;
  };
  // Unknown members are skipped, even nested or repeated ones, while a repeated known one is an
  // error. Names match by exact case: the row with "Member_count" has its 17 characters
  // `"member_count":1,` cut out and still counts as missing it. When several fields are absent,
  // the first in declared order is named, at the closing brace. Numbers are reported at their last
  // digit: 2147483648, one above the i32 maximum, fills columns 110 to 119. A party may also be an
  // array of exactly seven values in declared order.
  const std::vector<Case> cases = {
      {party(), "ok"},
      {party("[]"), "ok"},
      {party("[" + kMember + "]", R"(,"extra":[{"a":[1,{"b":null}]},2],"extra":true)"), "ok"},
      {R"({"id":"p1","name":"Crew","leader_user_id":"u","created_at":"c","updated_at":"u","member_count":1})",
       "missing field `members` at line 1 column 97"},
      {R"({"members":[],"member_count":0})", "missing field `id` at line 1 column 31"},
      {R"({"id":"p1","id":"p1"})", "duplicate field `id` at line 1 column 15"},
      {party("[]", R"(,"Member_count":3)").replace(party("[]").find(R"("member_count")"), 17, ""),
       "missing field `member_count` at line 1 column 111"},
      {party("[]").replace(party("[]").find(":1}"), 3, ":2.0}"),
       "invalid type: floating point `2.0`, expected i32 at line 1 column 112"},
      {party("[]").replace(party("[]").find(":1}"), 3, ":2147483648}"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 119"},
      {party("[]").replace(party("[]").find(R"("c")"), 3, "5"),
       "invalid type: integer `5`, expected a string at line 1 column 61"},
      {party(member_with_role(R"("leader")")),
       "unknown variant `leader`, expected `LEADER` or `MEMBER` at line 1 column 138"},
      {party(member_with_role(R"({"LEADER":null})")), "ok"},
      {party(member_with_role(R"({"GUEST":null})")),
       "unknown variant `GUEST`, expected `LEADER` or `MEMBER` at line 1 column 138"},
      {party(member_with_role(R"({"LEADER":1})")),
       "invalid type: integer `1`, expected unit variant at line 1 column 141"},
      {party(member_with_role(R"({"LEADER":null,"MEMBER":null})")), "expected value at line 1 column 153"},
      {party(member_with_role("null")), "expected value at line 1 column 131"},
      {party(member_with_role("7")), "expected value at line 1 column 131"},
      {party(member_with_role("[]")), "expected value at line 1 column 131"},
      {R"(["p1","Crew","u1","c","u",[],3])", "ok"},
      {R"(["p1","Crew","u1","c","u",[]])",
       "invalid length 6, expected struct Party with 7 elements at line 1 column 29"},
      {R"(["p1","Crew","u1","c","u",[],3,4])",
       "invalid length 8, expected fewer elements in array at line 1 column 33"},
  };
  // The body is printed on failure because the rows have no labels.
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Party>(c.body), c.outcome) << c.body;
}

TEST(PartyRecords, ReadsEnvelopesAndInvitations) {
  // The optional invited_by_handle is left out on purpose, so the rows that read "ok" also show
  // that its absence is accepted. The text is 149 characters long, and the columns in the table
  // below depend on that.
  const std::string invite =
      R"({"id":"i1","party_id":"p1","party_name":"Crew","invitee_user_id":"u2","invited_by_user_id":"u1",)"
      R"("status":"PENDING","created_at":"c","expires_at":"e"})";
  struct Case {
    std::string body;
    std::string outcome;
  };
  // Whitespace after the value is accepted, anything else is not: `{"invites":[` is 12 characters,
  // the invitation 149 and `],"total":1}` 12, so the stray x stands at column 174. A missing
  // expires_at is reported at the brace that closes the invitation, 12 + 132 = 144, not at the end
  // of the list. A total of -1 is read without complaint, though one invitation is listed.
  const std::vector<Case> invite_lists = {
      {"[]", "invalid length 0, expected struct InviteListResponse with 2 elements at line 1 column 2"},
      {R"({"invites":[],"total":0})", "ok"},
      {R"({"invites":[)" + invite + R"(],"total":-1})" + "\n  ", "ok"},
      {R"({"invites":[)" + invite + R"(],"total":1}x)", "trailing characters at line 1 column 174"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n", "EOF while parsing a value at line 2 column 0"},
      {R"({"invites":[)" + std::string(invite).replace(invite.find("PENDING"), 7, "pending") + R"(],"total":1})",
       "unknown variant `pending`, expected one of `PENDING`, `ACCEPTED`, `DECLINED`, `REVOKED`, `EXPIRED` at line 1 "
       "column 126"},
      {R"({"invites":[)" + std::string(invite).replace(invite.find(R"(,"expires_at":"e")"), 17, "") + R"(],"total":1})",
       "missing field `expires_at` at line 1 column 144"},
  };
  for (const auto& c : invite_lists) EXPECT_EQ(read_outcome<InviteListResponse>(c.body), c.outcome) << c.body;

  auto one = json::read_text<InviteResponse>(R"({"invite":)" + invite + "}");
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->invite.invited_by_handle);
  // An empty array is taken as the positional form with no values, so the error is about length
  // rather than type; with one field the text says "element", not "elements".
  EXPECT_EQ(read_outcome<PartyResponse>("[]"),
            "invalid length 0, expected struct PartyResponse with 1 element at line 1 column 2");
  EXPECT_EQ(read_outcome<PartyListResponse>(R"({"parties":[],"total":-1})"), "ok");
}

TEST(PartyRecords, WritesTheFrontEndFormsInDeclaredOrder) {
  // The name holds quotes to exercise escaping, and the count of -3 disagrees with the two
  // members, which shows that the writer puts out the stored number instead of counting the list.
  Party p{"p1", "Crew \"A\"",
          "u1", "2024-05-01T10:00:00+02:00",
          "u",  {{"u1", "ann", PartyRole::Leader, "j1"}, {"u2", "bo", PartyRole::Member, "j2"}},
          -3};
  // Compared as text rather than as parsed JSON, since a parsed comparison would miss a change in
  // key order or spacing.
  EXPECT_EQ(write_party(p),
            R"({"id":"p1","name":"Crew \"A\"","leader_user_id":"u1","created_at":"2024-05-01T10:00:00+02:00",)"
            R"("updated_at":"u","members":[{"user_id":"u1","handle":"ann","role":"LEADER","joined_at":"j1"},)"
            R"({"user_id":"u2","handle":"bo","role":"MEMBER","joined_at":"j2"}],"member_count":-3})");
  p.members.clear();
  // An empty member list is written as [] and not dropped, which the reader needs because
  // `members` is a required field.
  EXPECT_NE(write_party(p).find(R"("members":[],"member_count":-3})"), std::string::npos);
  auto back = json::read_text<Party>(write_party(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->member_count, -3);

  // The absent handle has to appear as an explicit null here, unlike the absent fields of the
  // invite body further down, which are left out altogether.
  PartyInvite i{"i1", "p1", "Crew", "u2", "u1", std::nullopt, InviteStatus::Revoked, "c", "e"};
  EXPECT_EQ(write_invite(i),
            R"({"id":"i1","party_id":"p1","party_name":"Crew","invitee_user_id":"u2","invited_by_user_id":"u1",)"
            R"("invited_by_handle":null,"status":"REVOKED","created_at":"c","expires_at":"e"})");
  EXPECT_EQ(write_invites({}), "[]");
  // A list is the single forms joined by bare commas, so both writers must stay in step.
  EXPECT_EQ(write_invites({i, i}), "[" + write_invite(i) + "," + write_invite(i) + "]");

  struct BodyCase {
    InviteToPartyBody body;
    std::string text;
  };
  // The four rows are every combination of the two optional fields; with neither set the body is
  // still an object, {}.
  for (const auto& c : std::vector<BodyCase>{{{std::nullopt, std::nullopt}, "{}"},
                                             {{std::nullopt, "bo"}, R"({"query":"bo"})"},
                                             {{"u2", std::nullopt}, R"({"invitee_user_id":"u2"})"},
                                             {{"u2", "bo"}, R"({"invitee_user_id":"u2","query":"bo"})"}})
    EXPECT_EQ(write_invite_body(c.body), c.text);
  // An empty name is written as it is, not treated as absent.
  EXPECT_EQ(write_create_body({""}), R"({"name":""})");
}

}  // namespace
