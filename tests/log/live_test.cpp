/*
 * Checks how live log lines travel from a sender to its readers, and the bounded tail kept beside
 * them. A line goes only to those subscribed when it is sent, and each reader takes lines at its
 * own pace. One that falls too far behind is first told how many lines it lost, then carries on
 * with the oldest one still held. publish_log_line adds the time and the redaction before a line
 * is sent.
 */
#include "core/log/live.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/json/write.hpp"
#include "core/log/tail.hpp"

namespace torv::log {
namespace {

// Falls back to an empty line when the result is something else, so the test records the failure
// and goes on instead of throwing from std::get.
LogLine line_of(const RecvResult& r) {
  EXPECT_TRUE(std::holds_alternative<LogLine>(r));
  return std::holds_alternative<LogLine>(r) ? std::get<LogLine>(r) : LogLine{};
}

TEST(LiveLog, NoSubscriberMeansDropped) {
  auto ch = std::make_shared<LogBroadcast>();
  // The result is the number of subscribers reached. This line is not kept for later, so the
  // reader that joins next starts out empty.
  EXPECT_EQ(ch->send(LogLine{"p", "client", "before", 1}), 0u);
  auto rx = ch->subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx->try_recv()));
  EXPECT_EQ(ch->send(LogLine{"p", "client", "after", 2}), 1u);
  EXPECT_EQ(line_of(rx->try_recv()).line, "after");
}

TEST(LiveLog, EverySubscriberGetsEveryLineInOrder) {
  auto ch = std::make_shared<LogBroadcast>();
  auto a = ch->subscribe();
  auto b = ch->subscribe();
  for (int i = 0; i < 100; ++i) ch->send(LogLine{"p", "client", std::to_string(i), i});
  for (auto* rx : {a.get(), b.get()}) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(line_of(rx->try_recv()).line, std::to_string(i));
    EXPECT_TRUE(std::holds_alternative<Empty>(rx->try_recv()));
  }
  // Destroying the receiver is what ends its subscription.
  a.reset();
  EXPECT_EQ(ch->subscriber_count(), 1u);
}

TEST(LiveLog, LaggingReaderLosesTheOldest) {
  auto ch = std::make_shared<LogBroadcast>();
  auto rx = ch->subscribe();
  for (int i = 1; i <= 2049; ++i) ch->send(LogLine{"p", "client", std::to_string(i), i});
  auto first = rx->try_recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  EXPECT_EQ(std::get<Lagged>(first).missed, 1u);
  for (int i = 2; i <= 2049; ++i) ASSERT_EQ(line_of(rx->try_recv()).line, std::to_string(i));
  EXPECT_TRUE(std::holds_alternative<Empty>(rx->try_recv()));

  // A small channel shows the same rule with a larger gap.
  auto small = std::make_shared<LogBroadcast>(4);
  auto srx = small->subscribe();
  for (int i = 0; i < 10; ++i) small->send(LogLine{"p", "server", std::to_string(i), i});
  // Ten lines, 0 to 9, in a channel of four leave 6 to 9, so 0 to 5 are the six missed.
  EXPECT_EQ(std::get<Lagged>(srx->try_recv()).missed, 6u);
  EXPECT_EQ(line_of(srx->try_recv()).line, "6");
}

TEST(LiveLog, WaitingReaderIsWoken) {
  auto ch = std::make_shared<LogBroadcast>();
  auto rx = ch->subscribe();
  std::thread t([&] { ch->send(LogLine{"p", "client", "late", 1}); });
  // The line may be sent before or after the wait begins, and both must deliver it. The ten
  // seconds are only an upper limit, reached if the reader is never woken.
  auto r = rx->recv_for(std::chrono::seconds(10));
  t.join();
  EXPECT_EQ(line_of(r).line, "late");
  EXPECT_TRUE(std::holds_alternative<Empty>(rx->recv_for(std::chrono::milliseconds(1))));
}

TEST(LiveLog, PublishStampsRedactsAndSerialises) {
  auto ch = std::make_shared<LogBroadcast>();
  publish_log_line(*ch, "p1", "client", "nobody listens");
  auto rx = ch->subscribe();
  auto clock = runtime::FixedClock::at_unix(1700000000);
  // 1700000000 s and 123456 µs make 1700000000123.456 ms, and the fraction is cut off in the
  // stamp.
  clock.advance(std::chrono::microseconds(123456));
  publish_log_line(*ch, "p1", "client", "--accessToken secret123 /home/eve/x", clock);
  auto l = line_of(rx->try_recv());
  EXPECT_EQ(l.ts_unix_ms, 1700000000123);
  EXPECT_EQ(l.line, "--accessToken <redacted> /home/<user>/x");
  EXPECT_EQ(
      json::write(l),
      R"({"instance_id":"p1","source":"client","line":"--accessToken <redacted> /home/<user>/x","ts_unix_ms":1700000000123})");

  // Five seconds before 1970 would give a negative stamp; it is held at 0 instead.
  runtime::FixedClock before(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  publish_log_line(*ch, "p1", "server", "[stderr] x", before);
  l = line_of(rx->try_recv());
  EXPECT_EQ(l.ts_unix_ms, 0);
  EXPECT_EQ(l.source, "server");
  EXPECT_EQ(l.line, "[stderr] x");
}

TEST(LogTail, KeepsTheLast500) {
  auto tail = new_log_tail();
  for (int i = 1; i <= 499; ++i) push_log_tail_line(tail, std::to_string(i));
  EXPECT_EQ(tail->size(), 499u);
  EXPECT_EQ(tail->lines().front(), "1");
  push_log_tail_line(tail, "500");
  push_log_tail_line(tail, "501");
  auto lines = tail->lines();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "501");
}

TEST(FriendlyCodeSlot, HoldsTheStoredCode) {
  auto slot = new_friendly_code_slot();
  // A new slot holds no code, which differs from holding an empty one.
  EXPECT_FALSE(slot->get());
  slot->set("no_opengl");
  EXPECT_EQ(slot->get(), "no_opengl");
}

}  // namespace
}  // namespace torv::log
