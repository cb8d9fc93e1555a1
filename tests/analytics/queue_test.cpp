// The analytics queue, the context of an upload and the outbox table.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/analytics/context.hpp"
#include "core/analytics/outbox.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/state/settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_db.hpp"

namespace analytics = torv::analytics;
namespace runtime = torv::runtime;
namespace state = torv::state;
using namespace std::chrono_literals;

namespace {

TEST(AnalyticsQueue, PropsBecomeAnObjectOrderedByKey) {
  struct Case {
    // nlohmann::json keeps its keys sorted, so the ordered_json of the last row has already lost
    // its b-before-a order once it is held here.
    nlohmann::json props;
    std::string stored;
  };
  // Only an object is stored as it is. Null, an array, a string and a number all become "{}", so
  // the event is kept and just its props are lost.
  const Case cases[] = {
      {nullptr, "{}"},
      {nlohmann::json::array({1, 2}), "{}"},
      {"text", "{}"},
      {42, "{}"},
      {nlohmann::json::parse(R"({"mode":"client","loader":"fabric"})"), R"({"loader":"fabric","mode":"client"})"},
      {nlohmann::ordered_json::parse(R"({"b":1,"a":null})"), R"({"a":null,"b":1})"},
  };
  // The time lies 999 ms past the second, so rounding to the nearest second would give
  // 1'700'000'124 and show up below.
  auto clock = torv::runtime::FixedClock(std::chrono::system_clock::time_point(1'700'000'123'999ms));
  for (const auto& c : cases) {
    auto ch = runtime::create_analytics_channel(4);
    runtime::track_event(*ch.sender, "ev", c.props, clock);
    auto got = ch.receiver->try_receive();
    // Must be an ASSERT, because got.event is dereferenced in the lines that follow.
    ASSERT_EQ(got.status, runtime::EventQueue::Status::Event) << c.props.dump();
    EXPECT_EQ(got.event->props_json, c.stored) << c.props.dump();
    EXPECT_EQ(got.event->name, "ev");
    EXPECT_EQ(got.event->client_ts, 1'700'000'123);  // whole seconds, the milliseconds dropped
  }
}

TEST(AnalyticsQueue, FullOrClosedQueueDropsWithADebugLine) {
  torv::testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  // With room for two, the third event is the one dropped; the queue does not push out an older
  // event to take a newer one. track_event returns nothing, so the log is where the loss shows.
  auto ch = runtime::create_analytics_channel(2);
  runtime::track_event(*ch.sender, "a", nullptr);
  runtime::track_event(*ch.sender, "b", nullptr);
  runtime::track_event(*ch.sender, "c", nullptr);  // no consumer reads: returns at once
  EXPECT_TRUE(log.has("debug analytics event dropped: no available capacity"));
  EXPECT_EQ(ch.receiver->try_receive().event->name, "a");  // the queued ones are untouched, in order
  EXPECT_EQ(ch.receiver->try_receive().event->name, "b");
  // Destroying the receiver closes the channel while the sender is still held. Tracking an event
  // stays allowed and only logs a different reason.
  ch.receiver.reset();
  runtime::track_event(*ch.sender, "d", nullptr);
  EXPECT_TRUE(log.has("debug analytics event dropped: channel closed"));
}

TEST(AnalyticsQueue, ReceiverSeesTheEndOnceEverySenderIsGone) {
  auto ch = runtime::create_analytics_channel(8);
  // A second owner of the sender, so the reset of ch.sender below does not close the channel.
  auto copy = ch.sender;
  runtime::track_event(*copy, "last", nullptr);
  ch.sender.reset();
  // An event already queued is still delivered after one of the senders has gone.
  EXPECT_EQ(ch.receiver->try_receive().status, runtime::EventQueue::Status::Event);
  // Empty means that more may come, Closed that nothing will. A consumer may stop only on Closed.
  EXPECT_EQ(ch.receiver->try_receive().status, runtime::EventQueue::Status::Empty);  // one sender left
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    copy.reset();
  });
  // A waiting receive wakes when the last sender goes.
  auto got = ch.receiver->receive_until(std::chrono::steady_clock::now() + 10s);
  // The thread holds copy by reference, so it has to finish before the test's locals go.
  later.join();
  EXPECT_EQ(got.status, runtime::EventQueue::Status::Closed);
}

TEST(AnalyticsContext, InstallIdIsTheStoredDeviceIdAndSessionsDiffer) {
  auto db = torv::testing::migrated_database();
  auto first = analytics::build_analytics_context(*db, "0.1.62");
  // The result has two layers: the outer is false when the read fails, the inner when the setting
  // has no value. The id itself is therefore **stored.
  auto stored = db->with([](state::Connection& c) { return state::read_setting(c, "device_id"); });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(first.install_id, **stored);
  EXPECT_EQ(first.install_id.size(), 36u);
  auto second = analytics::build_analytics_context(*db, "0.1.62");
  // The install id is read back from the database and survives a second build, while the session
  // id is made anew by each.
  EXPECT_EQ(second.install_id, first.install_id);
  EXPECT_NE(second.session_id, first.session_id);
  EXPECT_EQ(second.session_id.size(), 36u);
  // In the text of a UUID the version digit follows 8 digits, a hyphen, 4 digits and another
  // hyphen, which puts it at index 14. A 4 marks a random UUID.
  EXPECT_EQ(second.session_id[14], '4');
  EXPECT_EQ(first.app_version, "0.1.62");
  EXPECT_EQ(first.os, "linux");
  EXPECT_FALSE(first.arch.empty());
  // An empty stored id is replaced.
  ASSERT_TRUE(db->with([](state::Connection& c) { return state::write_setting(c, "device_id", ""); }));
  EXPECT_NE(analytics::build_analytics_context(*db, "v").install_id, "");
}

TEST(AnalyticsContext, UnreadableDeviceIdIsUnknown) {
  auto db = torv::testing::migrated_database();
  // Without the table the id can be neither read nor stored. The context is still built, with a
  // fixed word in place of the id.
  ASSERT_TRUE(db->with([](state::Connection& c) { return c.execute_batch("DROP TABLE setting"); }));
  EXPECT_EQ(analytics::build_analytics_context(*db, "v").install_id, "unknown");
}

TEST(AnalyticsOutbox, BatchesReadOldestFirstWithObjectProps) {
  auto db = torv::testing::migrated_database();
  // A failed ASSERT returns from this lambda only, not from the test, and for that the lambda must
  // return void.
  db->with([](state::Connection& c) {
    ASSERT_TRUE(analytics::enqueue(c, {"a", R"({"k":1})", 10}));
    // Plain SQL puts in props that are not an object, here an array and in the next row no JSON at
    // all. Such rows are neither skipped nor an error: they take their place in the batch with
    // empty props.
    ASSERT_TRUE(c.execute("INSERT INTO analytics_event (name, props_json, client_ts) VALUES ('b', '[1]', 11)"));
    ASSERT_TRUE(c.execute("INSERT INTO analytics_event (name, props_json, client_ts) VALUES ('c', 'not json', 12)"));
    ASSERT_TRUE(analytics::enqueue(c, {"d", "{}", 13}));
    auto batch = analytics::take_batch(c, 3);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 3u);
    EXPECT_EQ((*batch)[0].name, "a");
    EXPECT_EQ((*batch)[0].props, nlohmann::json({{"k", 1}}));
    EXPECT_EQ((*batch)[1].props, nlohmann::json::object());
    EXPECT_EQ((*batch)[2].props, nlohmann::json::object());
    EXPECT_EQ((*batch)[2].client_ts, 12);
    // The ids of a and c, leaving out b between them. Deletion goes by the listed ids, not by
    // everything up to the highest, so b survives.
    std::vector<std::int64_t> ids{(*batch)[0].id, (*batch)[2].id};
    ASSERT_TRUE(analytics::delete_batch(c, ids));
    // An empty list succeeds and removes nothing.
    ASSERT_TRUE(analytics::delete_batch(c, {}));
    auto left = c.query_all<std::string>("SELECT name FROM analytics_event ORDER BY id");
    EXPECT_EQ(*left, (std::vector<std::string>{"b", "d"}));
    // A column of the wrong type fails the whole read.
    ASSERT_TRUE(c.execute("INSERT INTO analytics_event (name, props_json, client_ts) VALUES ('e', '{}', 'x')"));
    // The limit of 50 takes in the bad row, and then b and d are not handed out either.
    EXPECT_FALSE(analytics::take_batch(c, 50));
  });
}

TEST(AnalyticsOutbox, BoundKeepsTheNewestRows) {
  auto db = torv::testing::migrated_database();
  db->with([](state::Connection& c) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(analytics::enqueue(c, {"e" + std::to_string(i), "{}", i}));
    // Five rows with a bound of three: e0 and e1, the lowest ids, go.
    ASSERT_TRUE(analytics::bound_outbox(c, 3));
    EXPECT_EQ(*c.query_all<std::string>("SELECT name FROM analytics_event ORDER BY id"),
              (std::vector<std::string>{"e2", "e3", "e4"}));
    // A bound of zero is valid and empties the table.
    ASSERT_TRUE(analytics::bound_outbox(c, 0));
    EXPECT_EQ(*c.query_one<std::int64_t>("SELECT COUNT(*) FROM analytics_event"), 0);
  });
}

}  // namespace
