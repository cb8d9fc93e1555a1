// Sending on whatever connection the application's slot holds.

#include <gtest/gtest.h>

#include <memory>

#include "core/parties/realtime/connection.hpp"

namespace torv::parties::realtime {
namespace {

TEST(RealtimeSlot, SendsReachTheQueueOfTheHeldConnectionOnly) {
  RealtimeSlot slot;
  auto chat = [](OutboundQueue& q) { return send_party_chat_message(q, "  hi "); };
  EXPECT_EQ(send_on_party_connection(slot, chat).error().display(), "Party realtime is not connected");

  auto queue = std::make_shared<OutboundQueue>();
  slot.set(std::make_unique<RealtimeHandle>("p1", queue));
  EXPECT_TRUE(send_on_party_connection(slot, chat).has_value());
  auto sent = queue->try_pop();
  ASSERT_TRUE(sent);
  EXPECT_EQ(encode_outbound_event(*sent), R"({"type":"chat","body":"hi"})");

  // A connection whose thread has ended refuses with the core error's text.
  queue->close();
  EXPECT_EQ(send_on_party_connection(slot, chat).error().display(), "Party error: Party connection is closed");
}

}  // namespace
}  // namespace torv::parties::realtime
