// The log pump between the live log channel and the connection in the slot: batches of 100,
// ticks, one chunk per instance, dropped lines without a connection, lag, and the stop.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/parties/realtime/pump.hpp"

namespace torv::parties::realtime {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Chunk {
  std::string instance;
  std::vector<std::string> lines;
  bool operator==(const Chunk&) const = default;
};

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

class PumpFixture {
 public:
  explicit PumpFixture(PumpOptions options, std::size_t capacity = log::kLiveLogCapacity)
      : channel_(std::make_shared<log::LogBroadcast>(capacity)), logs_(channel_->subscribe()) {
    options_ = options;
  }
  ~PumpFixture() {
    cancel_.cancel();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    thread_ = std::thread([this] { realtime_pump(*logs_, slot_, cancel_, options_); });
  }
  void connect() { slot_->set(std::make_unique<RealtimeHandle>("p1", queue_)); }
  void publish(const std::string& instance, const std::vector<std::string>& lines) {
    for (const auto& l : lines) channel_->send(log::LogLine{instance, "client", l, 0});
  }
  void stop() {
    cancel_.cancel();
    thread_.join();
  }
  // Waits until `n` chunks have been queued; answers every chunk queued so far.
  std::vector<Chunk> chunks(std::size_t n) {
    // A hang guard only: a loaded machine delivers far sooner.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (taken_.size() < n && std::chrono::steady_clock::now() < end) {
      drain();
      if (taken_.size() < n) std::this_thread::sleep_for(5ms);
    }
    drain();
    return taken_;
  }

 private:
  void drain() {
    while (auto e = queue_->try_pop()) {
      auto* chunk = std::get_if<out::LogChunk>(&*e);
      ASSERT_TRUE(chunk);
      taken_.push_back({chunk->instance_id.value_or("<none>"), chunk->lines});
    }
  }
  std::shared_ptr<log::LogBroadcast> channel_;
  std::unique_ptr<log::LogReceiver> logs_;
  std::shared_ptr<RealtimeSlot> slot_ = std::make_shared<RealtimeSlot>();
  std::shared_ptr<OutboundQueue> queue_ = std::make_shared<OutboundQueue>();
  runtime::CancellationToken cancel_;
  PumpOptions options_;
  std::vector<Chunk> taken_;
  std::thread thread_;
};

TEST(RealtimePump, AHundredLinesLeaveAtOnceFewerWaitForTheTick) {
  PumpFixture pump({1h, 100});
  pump.connect();
  pump.start();
  // 99 lines stay buffered (the tick is an hour away) until the hundredth fills the batch.
  pump.publish("i1", numbered(1, 99));
  pump.publish("i1", numbered(100, 100));
  EXPECT_EQ(pump.chunks(1), (std::vector<Chunk>{{"i1", numbered(1, 100)}}));
}

TEST(RealtimePump, BurstsSplitIntoBatchesAndTheRestLeavesAtTheTick) {
  // The burst waits in the subscription before the pump starts, so a tick cannot fall between
  // two lines while this thread is still publishing.
  PumpFixture pump({1s, 100});
  pump.connect();
  pump.publish("i1", numbered(1, 250));
  pump.start();
  EXPECT_EQ(pump.chunks(3),
            (std::vector<Chunk>{{"i1", numbered(1, 100)}, {"i1", numbered(101, 200)}, {"i1", numbered(201, 250)}}));
}

TEST(RealtimePump, OneChunkPerInstanceEachInArrivalOrder) {
  // The fifth line fills the batch; no tick can split it (it is an hour away).
  PumpFixture pump({1h, 5});
  pump.connect();
  pump.start();
  pump.publish("a", {"a1"});
  pump.publish("b", {"b1"});
  pump.publish("a", {"a2"});
  pump.publish("c", {"c1"});
  pump.publish("b", {"b2"});
  EXPECT_EQ(pump.chunks(3), (std::vector<Chunk>{{"a", {"a1", "a2"}}, {"b", {"b1", "b2"}}, {"c", {"c1"}}}));
}

TEST(RealtimePump, NothingPublishedSendsNothing) {
  PumpFixture pump({5ms, 100});
  pump.connect();
  pump.start();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(pump.chunks(0).empty());
}

// Every flush of the pump goes through flush_log_chunks: a batch flushed into an empty slot is
// gone, and the next one finds the connection.
TEST(RealtimePump, LinesWithoutAConnectionAreDropped) {
  RealtimeSlot slot;
  auto queue = std::make_shared<OutboundQueue>();
  PendingLines pending = {{"i1", "line 1"}, {"i1", "line 2"}};
  flush_log_chunks(slot, pending);
  EXPECT_TRUE(pending.empty());
  slot.set(std::make_unique<RealtimeHandle>("p1", queue));
  pending = {{"i1", "line 3"}};
  flush_log_chunks(slot, pending);
  std::vector<Chunk> sent;
  while (auto e = queue->try_pop()) {
    auto* chunk = std::get_if<out::LogChunk>(&*e);
    ASSERT_TRUE(chunk);
    sent.push_back({chunk->instance_id.value_or("<none>"), chunk->lines});
  }
  EXPECT_EQ(sent, (std::vector<Chunk>{{"i1", {"line 3"}}}));
}

TEST(RealtimePump, ALaggingSubscriptionGoesOn) {
  // The channel keeps 4 lines per subscriber; 10 arrive before the pump reads, so it is told it
  // lagged and carries on with the newest lines, and with the lines after them. Batches of 4
  // and a tick an hour away make every chunk a full batch.
  PumpFixture pump({1h, 4}, 4);
  pump.connect();
  pump.publish("i1", numbered(1, 10));
  pump.start();
  EXPECT_EQ(pump.chunks(1), (std::vector<Chunk>{{"i1", numbered(7, 10)}}));
  pump.publish("i1", numbered(11, 14));
  EXPECT_EQ(pump.chunks(2), (std::vector<Chunk>{{"i1", numbered(7, 10)}, {"i1", numbered(11, 14)}}));
}

TEST(RealtimePump, BufferedLinesAreDroppedAtTheStop) {
  PumpFixture pump({1h, 100});
  pump.connect();
  pump.start();
  pump.publish("i1", numbered(1, 5));
  std::this_thread::sleep_for(50ms);
  pump.stop();
  EXPECT_TRUE(pump.chunks(0).empty());
}

}  // namespace
}  // namespace torv::parties::realtime
