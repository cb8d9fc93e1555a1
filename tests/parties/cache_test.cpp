// The party cache on a real data.db: roles and joining times, atomic stores, cascades.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/parties/db.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

using namespace torv;
using namespace torv::parties;

namespace {

// Stores party and invitation records as the platform sends them and reads them back, through the
// cache's own functions or by plain SQL where a column is not exposed. A fixture test gets its own
// migrated database file, and its calls go through sql, which lends the connection to a callback.
// Time texts become Unix seconds on the way in, and the one test without the fixture pins that
// conversion, on which the numbers expected elsewhere rest. Failing stores are tried on top of
// good rows, so a partial write would show.
struct PartyCache : ::testing::Test {
  torv::testing::TempDir tmp;
  // Declared after the folder because the file is made inside it; members are destroyed in
  // reverse, so this hold on the database is dropped before the folder goes.
  std::shared_ptr<state::Database> db = torv::testing::migrated_database_file(tmp.path());

  template <class F>
  auto sql(F&& f) {
    return db->with(std::forward<F>(f));
  }
  // The self id picks the member entry that gives the cached role and joining time. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  void store(const Party& p, const std::string& self = "me") {
    auto r = sql([&](state::Connection& c) { return upsert_cached_party(c, p, self); });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::vector<CachedParty> cached() {
    auto r = sql([](state::Connection& c) { return list_cached_parties(c); });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<CachedParty>{};
  }
  using MemberRow = std::tuple<std::string, std::string, std::string, std::int64_t>;
  // Sorted by user id so that whole lists can be compared, whatever order the rows were stored in.
  std::vector<MemberRow> members(const std::string& party_id) {
    return *sql([&](state::Connection& c) {
      return c.query_all<MemberRow>(
          "SELECT user_id, handle, role, joined_at FROM party_member WHERE party_id = ?1 ORDER BY user_id", party_id);
    });
  }
  std::int64_t count(const std::string& query) {
    return *sql([&](state::Connection& c) { return c.query_one<std::int64_t>(query); });
  }
};

// The member count is passed on its own and need not equal the size of the list. The update time
// used here is 1714557600 in seconds.
Party make_party(const std::string& id, std::vector<PartyMember> members, std::int32_t count = 2) {
  return Party{id, "Party " + id, "lead", "2024-01-01T00:00:00Z", "2024-05-01T10:00:00Z", std::move(members), count};
}

TEST(PartyTimes, ConvertsRfc3339AndStoresZeroOtherwise) {
  struct Case {
    std::string text;
    std::int64_t secs;
  };
  // An offset is subtracted: 10:00 at +02:00 is 08:00 UTC, so 1714557600 - 7200 = 1714550400. A
  // space or a small t or z is accepted and fractions are dropped. A text without an offset, an
  // empty one or a bare number gives 0.
  for (const auto& c : std::vector<Case>{{"2024-05-01T10:00:00+02:00", 1714550400},
                                         {"2024-05-01 10:00:00Z", 1714557600},
                                         {"2024-05-01t10:00:00.999z", 1714557600},
                                         {"2024-05-01T10:00:00", 0},
                                         {"", 0},
                                         {"1714557600", 0}})
    EXPECT_EQ(platform_time_secs(c.text), c.secs) << c.text;
}

TEST_F(PartyCache, RoleAndJoiningTimeComeFromThePlayersOwnEntry) {
  // The entry decides, not leader_user_id; the first joining time stays.
  store(make_party("p1", {{"lead", "l", PartyRole::Member, "2024-01-01T00:00:00Z"},
                          {"me", "m", PartyRole::Leader, "2024-05-01T10:00:00+02:00"}}));
  // "me" is not in this list, so p2 gets role Member and joining time 0. Its count of 9 is kept as
  // given although one member is listed.
  store(make_party("p2", {{"lead", "l", PartyRole::Leader, "2024-01-01T00:00:00Z"}}, 9));
  auto rows = cached();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "p1");  // newest joining time first
  EXPECT_EQ(rows[0].role, PartyRole::Leader);
  EXPECT_EQ(rows[0].joined_at, 1714550400);
  EXPECT_EQ(rows[0].server_updated_at, 1714557600);
  EXPECT_EQ(rows[1].role, PartyRole::Member);
  EXPECT_EQ(rows[1].joined_at, 0);
  EXPECT_EQ(rows[1].member_count, 9);

  // The later store disagrees on each point: another role, a later joining time, a new name and an
  // update time that cannot be read.
  Party again = make_party("p1", {{"me", "m2", PartyRole::Member, "2030-01-01T00:00:00Z"}}, 1);
  again.name = "Renamed";
  again.updated_at = "bad";
  store(again);
  rows = cached();
  EXPECT_EQ(rows[0].name, "Renamed");
  EXPECT_EQ(rows[0].role, PartyRole::Member);
  // The party row keeps the first joining time, while the member row below takes the new one
  // (1893456000 is the start of 2030). The unreadable update time overwrites the old value with 0.
  EXPECT_EQ(rows[0].joined_at, 1714550400);
  EXPECT_EQ(rows[0].server_updated_at, 0);
  EXPECT_EQ(rows[0].member_count, 1);
  // The member list is replaced as a whole, so the row of "lead" is gone.
  EXPECT_EQ(members("p1"), (std::vector<MemberRow>{{"me", "m2", "MEMBER", 1893456000}}));

  // A party first cached without the player keeps joining time 0.
  store(make_party("p2", {{"me", "m", PartyRole::Member, "2024-05-01T10:00:00Z"}}));
  // Still second in the list, since 0 sorts after p1's joining time in newest-first order.
  EXPECT_EQ(cached()[1].joined_at, 0);
}

TEST_F(PartyCache, DuplicateMembersRollTheWholeStoreBack) {
  store(make_party("p1", {{"me", "m", PartyRole::Member, "2024-05-01T10:00:00Z"}}));
  // The first "a" can be inserted and the second breaks the unique key, so the store fails partway
  // with a new name and a new member list in hand.
  Party dup = make_party("p1", {{"a", "a", PartyRole::Member, "x"}, {"a", "a2", PartyRole::Member, "x"}});
  dup.name = "Changed";
  auto r = sql([&](state::Connection& c) { return upsert_cached_party(c, dup, "me"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().rfind("Database error: UNIQUE constraint failed", 0), 0u) << r.error().display();
  EXPECT_EQ(cached()[0].name, "Party p1");
  // The old member row is back and no "a" is left, so the name and the members are undone
  // together.
  EXPECT_EQ(members("p1"), (std::vector<MemberRow>{{"me", "m", "MEMBER", 1714557600}}));
}

TEST_F(PartyCache, DeletingCascadesAndUnlinksProfilesWhileStoresKeepThem) {
  store(make_party("p1", {{"me", "m", PartyRole::Member, "x"}}));
  // The return type is spelled out because the closing return {} gives the compiler nothing to
  // deduce it from.
  ASSERT_TRUE(sql([&](state::Connection& c) -> Result<void> {
    TORV_TRY_VOID(
        c.execute("INSERT INTO party_deployment_state (party_id, deployment_id, sequence, zip_sha256) "
                  "VALUES ('p1', 'd1', 1, 'abc')"));
    TORV_TRY_VOID(
        c.execute("INSERT INTO profile (id, name, mc_version, game_dir, source_party_id, source_party_deployment_id) "
                  "VALUES ('prof', 'Synced', '1.21.1', ?1, 'p1', 'd1')",
                  (tmp.path() / "profiles/prof/.minecraft").string()));
    return {};
  }));
  store(make_party("p1", {}));  // a store updates in place
  // Deleting and inserting the party again would remove this row and unlink the profile through
  // the cascade; both counts stay at 1 because the party row itself is kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_deployment_state"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile WHERE source_party_id = 'p1'"), 1);
  EXPECT_TRUE(members("p1").empty());

  // The store above emptied the member list, so one member is put back to give the cascade a row
  // to remove.
  store(make_party("p1", {{"me", "m", PartyRole::Member, "x"}}));
  ASSERT_TRUE(sql([](state::Connection& c) { return delete_cached_party(c, "p1"); }));
  // Deleting a party that was not cached succeeds and changes nothing.
  ASSERT_TRUE(sql([](state::Connection& c) { return delete_cached_party(c, "never-cached"); }));
  EXPECT_TRUE(cached().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_member"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_deployment_state"), 0);
  // The profile outlives its party: only the party link becomes NULL, and the deployment id stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile WHERE source_party_id IS NULL AND "
                  "source_party_deployment_id = 'd1'"),
            1);
}

TEST_F(PartyCache, InvitationRefreshReplacesAtomically) {
  // The last time text, "never", cannot be read as a time and so is stored as 0 in expires_at.
  auto invite = [](const std::string& id, InviteStatus status, std::optional<std::string> handle) {
    return PartyInvite{id, "p9", "Other", "me", "u1", std::move(handle), status, "2024-05-01T10:00:00Z", "never"};
  };
  using Row = std::tuple<std::string, std::optional<std::string>, std::int64_t, std::int64_t, std::string>;
  auto rows = [&] {
    return *sql([](state::Connection& c) {
      return c.query_all<Row>(
          "SELECT id, invited_by_handle, received_at, expires_at, status FROM party_invite_received ORDER BY id");
    });
  };
  const std::vector<PartyInvite> two = {invite("i1", InviteStatus::Revoked, std::nullopt),
                                        invite("i2", InviteStatus::Expired, "ann")};
  ASSERT_TRUE(sql([&](state::Connection& c) { return replace_received_invites(c, two); }));
  // Revoked and expired invitations are stored too, and a missing handle stays NULL instead of
  // becoming an empty text.
  const std::vector<Row> expected = {{"i1", std::nullopt, 1714557600, 0, "REVOKED"},
                                     {"i2", "ann", 1714557600, 0, "EXPIRED"}};
  EXPECT_EQ(rows(), expected);

  // The second i3 fails on the duplicate id. The two old rows must still be there, so neither the
  // clearing nor the first insert may outlast the error.
  auto dup = sql([&](state::Connection& c) {
    return replace_received_invites(
        c, {invite("i3", InviteStatus::Pending, std::nullopt), invite("i3", InviteStatus::Pending, std::nullopt)});
  });
  ASSERT_FALSE(dup);
  EXPECT_EQ(rows(), expected);

  // An empty list is a valid refresh and clears the table.
  ASSERT_TRUE(sql([](state::Connection& c) { return replace_received_invites(c, {}); }));
  EXPECT_TRUE(rows().empty());
}

TEST_F(PartyCache, ReadsAnyOtherRoleTextAsMember) {
  // Inserted by plain SQL because a store takes the role as an enum and could not write this text.
  // Roles are stored in capitals, and the small-letter 'leader' does not count as one.
  ASSERT_TRUE(sql([](state::Connection& c) {
    return c.execute(
        "INSERT INTO party (id, name, leader_user_id, role, joined_at, server_updated_at) "
        "VALUES ('p', 'n', 'l', 'leader', 5, 6)");
  }));
  auto rows = cached();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].role, PartyRole::Member);
}

}  // namespace
