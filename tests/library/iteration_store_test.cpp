// The pending_iteration store on a real data.db (WAL, foreign keys on).
#include "core/library/iteration_store.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "core/runtime/clock.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

using namespace torv;
using library::IterationStatus;

namespace {

struct IterationStore : ::testing::Test {
  torv::testing::TempDir dir;
  // Declared after `dir`, so the database is released before the folder that holds its file is
  // deleted.
  std::shared_ptr<state::Database> db = torv::testing::migrated_database_file(dir.path());

  template <class F>
  auto with(F&& f) {
    // Passes the callback's result through, so one helper serves statements, single rows and
    // lists, each with its own result type.
    return db->with(std::forward<F>(f));
  }
  // Iterations refer to an instance by foreign key, so these two rows must exist before a test can
  // insert any.
  void SetUp() override {
    ASSERT_TRUE(with([](state::Connection& c) {
      return c.execute_batch(
          "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name, instance_dir) "
          "VALUES ('inst-a', 'A', 'gen-1', 1, '1.21.1', 'fabric', 'My Mod', '/tmp/a'),"
          "       ('inst-b', 'B', 'gen-2', 1, '1.21.1', 'fabric', 'Other', '/tmp/b')");
    }));
  }
  // Uses prior version 3 and expected version 4 with no note or crash summary. The generation
  // defaults to gen-1 whatever the instance, so a row of inst-b also gets gen-1 unless told
  // otherwise.
  Result<void> insert(const std::string& id, const std::string& instance, const std::string& gen = "gen-1") {
    return with([&](state::Connection& c) {
      return library::insert_pending_iteration(c, {id, instance, gen, 3, 4, std::nullopt, std::nullopt});
    });
  }
  // A missing row is recorded as a failure and a default row is returned, so the test goes on
  // without dereferencing nothing. The ASSERT macros cannot be used here because they need a
  // function returning void.
  library::PendingIteration get(const std::string& id) {
    auto r = with([&](state::Connection& c) { return library::get_pending_iteration(c, id); });
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : library::PendingIteration{};
  }
  // An insert stamps the current second, so rows made in one test would often share a time.
  // Setting it by hand gives lists a definite order.
  void set_requested(const std::string& id, std::int64_t at) {
    ASSERT_TRUE(with([&](state::Connection& c) {
      return c.execute("UPDATE pending_iteration SET requested_at = ?1 WHERE id = ?2", at, id);
    }));
  }
  // Keeps the order of the rows, so comparing ids also checks the sorting.
  static std::vector<std::string> ids(const std::vector<library::PendingIteration>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
};

}  // namespace

TEST_F(IterationStore, InsertDefaultsAndRefusals) {
  // Taken before the insert; together with a second reading afterwards it brackets the stored time
  // without a fixed clock.
  const std::int64_t before = runtime::system_clock().unix_seconds();
  ASSERT_TRUE(with([](state::Connection& c) {
    return library::insert_pending_iteration(c, {"it-1", "inst-a", "gen-1", -1, 4, "fix it", R"({"description":"x"})"});
  }));
  auto row = get("it-1");
  EXPECT_EQ(row.status, IterationStatus::Pending);
  // A negative prior version is stored as it is, not refused or raised to zero.
  EXPECT_EQ(row.prior_version, -1);
  EXPECT_EQ(row.user_note, "fix it");
  EXPECT_EQ(row.crash_summary, R"({"description":"x"})");
  EXPECT_GE(row.requested_at, before);
  EXPECT_LE(row.requested_at, runtime::system_clock().unix_seconds());
  EXPECT_EQ(row.error_message, std::nullopt);
  EXPECT_EQ(row.completed_at, std::nullopt);
  EXPECT_EQ(row.applied_at, std::nullopt);

  // A duplicate id and an unknown instance are refused; the first row stays as it was.
  auto dup = with([](state::Connection& c) {
    // Instance, generation and versions all differ from the first row, so an insert that replaced
    // the row would show in the check of `instance_id` below.
    return library::insert_pending_iteration(c, {"it-1", "inst-b", "gen-2", 9, 9, std::nullopt, std::nullopt});
  });
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().display().starts_with("Database error: ")) << dup.error().display();
  EXPECT_EQ(get("it-1").instance_id, "inst-a");
  auto orphan = insert("it-2", "no-such-instance");
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().display().starts_with("Database error: "));
  // Looking up an unknown id succeeds with an empty value; an error is kept for a failing query.
  EXPECT_EQ(with([](state::Connection& c) { return library::get_pending_iteration(c, "it-2"); }).value(), std::nullopt);
}

TEST_F(IterationStore, StatusUpdatesKeepTheFirstErrorTextAndCompletionTime) {
  ASSERT_TRUE(insert("it-1", "inst-a"));
  auto update = [&](IterationStatus s, std::optional<std::string> err, std::int64_t now) {
    ASSERT_TRUE(with([&](state::Connection& c) { return library::update_iteration_status(c, "it-1", s, err, now); }));
  };
  // Processing is not an end state, so `completed_at` stays empty; the first end state, failed at
  // 200, fills it.
  update(IterationStatus::Processing, std::nullopt, 100);
  EXPECT_EQ(get("it-1").status, IterationStatus::Processing);
  EXPECT_EQ(get("it-1").completed_at, std::nullopt);
  update(IterationStatus::Failed, "build broke", 200);
  // Passing no error text leaves the stored one alone, and a second end state does not move the
  // completion time: the row becomes ready at 300 but keeps "build broke" and 200.
  update(IterationStatus::Ready, std::nullopt, 300);
  auto row = get("it-1");
  EXPECT_EQ(row.status, IterationStatus::Ready);
  EXPECT_EQ(row.error_message, "build broke");
  EXPECT_EQ(row.completed_at, 200);

  ASSERT_TRUE(with([](state::Connection& c) { return library::set_iteration_expected_version(c, "it-1", 9); }));
  // Applying has a time of its own: 400 goes to `applied_at`, while `completed_at` stays at 200.
  ASSERT_TRUE(with([](state::Connection& c) { return library::mark_iteration_applied(c, "it-1", 400); }));
  row = get("it-1");
  EXPECT_EQ(row.expected_version, 9);
  EXPECT_EQ(row.status, IterationStatus::Applied);
  EXPECT_EQ(row.applied_at, 400);
  EXPECT_EQ(row.completed_at, 200);
  // Updates of an unknown id change nothing and do not fail.
  EXPECT_TRUE(with([](state::Connection& c) {
    return library::update_iteration_status(c, "nope", IterationStatus::Failed, "x", 1);
  }));
  EXPECT_TRUE(with([](state::Connection& c) { return library::mark_iteration_applied(c, "nope", 1); }));
}

TEST_F(IterationStore, ListsActiveRowsAndCascade) {
  // The first element names std::tuple so that the bare braces after it can take the same type.
  // The rows go in oldest first, so the expected newest-first order cannot come from insertion
  // order.
  for (auto [id, inst, at] : {std::tuple{"old", "inst-a", 100}, {"mid", "inst-b", 200}, {"new", "inst-a", 300}}) {
    ASSERT_TRUE(insert(id, inst));
    set_requested(id, at);
  }
  auto all = with([](state::Connection& c) { return library::list_pending_iterations(c, std::nullopt); });
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"new", "mid", "old"}));
  auto of_a = with([](state::Connection& c) { return library::list_pending_iterations(c, std::string("inst-a")); });
  EXPECT_EQ(ids(of_a.value()), (std::vector<std::string>{"new", "old"}));
  // An unknown instance gives an empty list, not an error.
  EXPECT_TRUE(with([](state::Connection& c) { return library::list_pending_iterations(c, std::string("zzz")); })
                  .value()
                  .empty());

  // An unknown status text reads as pending but is not active; failed and applied are skipped.
  ASSERT_TRUE(with([](state::Connection& c) {
    // The capital letter makes 'Ready' an unknown status text. The row then reads as pending yet
    // is missing from the active list, so the active filter works on the stored text and not on
    // the parsed status.
    return c.execute_batch(
        "UPDATE pending_iteration SET status = 'Ready' WHERE id = 'new';"
        "UPDATE pending_iteration SET status = 'failed' WHERE id = 'old';");
  }));
  EXPECT_EQ(get("new").status, IterationStatus::Pending);
  auto active = with([](state::Connection& c) { return library::list_active_iterations(c); });
  EXPECT_EQ(ids(active.value()), (std::vector<std::string>{"mid"}));
  EXPECT_EQ(get("old").status, IterationStatus::Failed);
  auto latest = [&] {
    auto r = with([](state::Connection& c) { return library::latest_active_iteration_for_generation(c, "gen-1"); });
    EXPECT_TRUE(r);
    return r && *r ? (*r)->id : std::string("<none>");
  };
  // Belongs to inst-b, whose own generation is gen-2; it is found under gen-1 because the lookup
  // goes by the generation stored in the iteration row.
  EXPECT_EQ(latest(), "mid");
  ASSERT_TRUE(with([](state::Connection& c) { return library::mark_iteration_applied(c, "mid", 5); }));
  // With the last of the three rows applied, the lookup succeeds with an empty value rather than
  // failing.
  EXPECT_EQ(latest(), "<none>");

  // Deleting an instance takes its iterations with it.
  ASSERT_TRUE(with([](state::Connection& c) { return c.execute_batch("DELETE FROM instance WHERE id = 'inst-a'"); }));
  all = with([](state::Connection& c) { return library::list_pending_iterations(c, std::nullopt); });
  EXPECT_EQ(ids(all.value()), (std::vector<std::string>{"mid"}));
}

TEST_F(IterationStore, BadRowFailsTheWholeListAndJsonForm) {
  ASSERT_TRUE(with([](state::Connection& c) {
    return library::insert_pending_iteration(
        c, {"it-1", "inst-a", "gen-1", 3, 4, std::nullopt,
            R"({"description":"x","exception":null,"mc_version":null,"timestamp":null})"});
  }));
  // Fixes the one value that would change from run to run, so the whole JSON text can be compared.
  set_requested("it-1", 1700000000);
  auto row = get("it-1");
  // The crash summary is written as a string holding escaped JSON, not as a nested object, so a
  // reader has to parse it a second time. Empty fields appear as null and are not left out.
  EXPECT_EQ(json::write(row),
            R"({"id":"it-1","instance_id":"inst-a","generation_id":"gen-1","prior_version":3,"expected_version":4,)"
            R"("status":"pending","user_note":null,)"
            R"("crash_summary":"{\"description\":\"x\",\"exception\":null,\"mc_version\":null,\"timestamp\":null}",)"
            R"("error_message":null,"requested_at":1700000000,"completed_at":null,"applied_at":null})");

  ASSERT_TRUE(insert("it-2", "inst-b"));
  ASSERT_TRUE(with([](state::Connection& c) {
    // 3000000000 is more than a 32-bit integer holds (2147483647). The column accepts it, so the
    // failure comes when the row is read.
    return c.execute_batch("UPDATE pending_iteration SET expected_version = 3000000000 WHERE id = 'it-2'");
  }));
  auto all = with([](state::Connection& c) { return library::list_pending_iterations(c, std::nullopt); });
  // The first row is sound, but one unreadable row makes the list an error; it is neither skipped
  // nor cut down to a smaller number.
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().display().starts_with("Database error: ")) << all.error().display();
}
