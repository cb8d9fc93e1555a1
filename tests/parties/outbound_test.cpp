// Messages to the party service: their exact JSON, the send operations' checks, and the
// outbound queue (order per producer, closed for good, log chunks bounded).

#include "core/parties/realtime/outbound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace torv::parties::realtime {
namespace {

// Absent optional values are treated in two ways. In parity_status, launch_now and log_chunk the
// key is dropped; in set_mc_info and the manifest summary the key stays with a null.
TEST(RealtimeOutbound, EachMessageEncodesToItsExactText) {
  const ManifestSummary sparse{std::nullopt, std::nullopt, "1.21",       "fabric",
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Every optional is set, and the negative size shows that numbers are written as they are,
  // without a range check.
  const ManifestSummary full{"g1", "Mod", "1.21", "neoforge", "21.0.1", 3, "w1", -5};
  struct Case {
    OutboundEvent event;
    std::string text;
  };
  const std::vector<Case> cases = {
      {out::Chat{"hi"}, R"({"type":"chat","body":"hi"})"},
      {out::Chat{"q\"\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9"}, R"({"type":"chat","body":"q\"\\/\b\t\n\f\r\u0001\u001f)"
                                                          "\x7f\xC3\xA9\"}"},
      {out::Ping{}, R"({"type":"ping"})"},
      {out::AnnounceDeployment{"d1", -2, sparse},
       R"({"type":"announce_deployment","deployment_id":"d1","sequence":-2,"manifest_summary":{"generation_id":null,)"
       R"("mod_name":null,"mc_version":"1.21","loader":"fabric","loader_version":null,"modrinth_mods_count":null,)"
       R"("world_id":null,"size_bytes":null}})"},
      {out::AnnounceDeployment{"d1", 7, full},
       R"({"type":"announce_deployment","deployment_id":"d1","sequence":7,"manifest_summary":{"generation_id":"g1",)"
       R"("mod_name":"Mod","mc_version":"1.21","loader":"neoforge","loader_version":"21.0.1","modrinth_mods_count":3,)"
       R"("world_id":"w1","size_bytes":-5}})"},
      {out::ParityStatus{"d1", "ok", std::nullopt}, R"({"type":"parity_status","deployment_id":"d1","status":"ok"})"},
      {out::ParityStatus{"d1", "ok", "leader (source of deploy)"},
       R"j({"type":"parity_status","deployment_id":"d1","status":"ok","detail":"leader (source of deploy)"})j"},
      {out::LaunchNow{"d1", std::nullopt}, R"({"type":"launch_now","deployment_id":"d1"})"},
      {out::LaunchNow{"d1", 3000}, R"({"type":"launch_now","deployment_id":"d1","launch_in_ms":3000})"},
      {out::LogChunk{std::nullopt, {"a", "b"}}, R"({"type":"log_chunk","lines":["a","b"]})"},
      {out::LogChunk{"i1", {"a"}}, R"({"type":"log_chunk","instance_id":"i1","lines":["a"]})"},
      {out::SubscribeLogs{"u1"}, R"({"type":"subscribe_logs","target_user_id":"u1"})"},
      {out::UnsubscribeLogs{"u1"}, R"({"type":"unsubscribe_logs","target_user_id":"u1"})"},
      {out::ClearChat{}, R"({"type":"clear_chat"})"},
      {out::SetMcInfo{"u", std::nullopt}, R"({"type":"set_mc_info","mc_uuid":"u","mc_username":null})"},
      {out::SetMcInfo{std::nullopt, std::nullopt}, R"({"type":"set_mc_info","mc_uuid":null,"mc_username":null})"},
      // Bytes that are not UTF-8 cannot make encoding fail.
      {out::Chat{"a\xFF"}, "{\"type\":\"chat\",\"body\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_outbound_event(c.event), c.text);
}

// Uses try_pop, which returns empty once nothing is queued, so the loop ends on a queue that is
// still open. Draining also removes the messages: a second call shows only what was sent since.
std::vector<std::string> drain(OutboundQueue& q) {
  std::vector<std::string> out;
  while (auto e = q.try_pop()) out.push_back(encode_outbound_event(*e));
  return out;
}

// Trimming comes before the length check, and the limit counts bytes, not characters.
TEST(RealtimeOutbound, ChatIsTrimmedAndLimitedToTwoThousandBytes) {
  std::string three_byte;
  for (int i = 0; i < 700; ++i) three_byte += "\xE2\x82\xAC";  // 700 characters, 2100 bytes
  struct Case {
    std::string label;
    std::string body;
    std::string error;  // empty: succeeds
    std::string sent;   // empty: nothing queued
  };
  // The blanks include U+3000 and U+00A0, and the trimmed text ends in U+2028, so Unicode
  // whitespace is removed as well as ASCII. A body of 2 + 2000 + 2 bytes passes because it is
  // measured after trimming. The 700 characters of three bytes make 2100 bytes and are refused.
  const std::vector<Case> cases = {
      {"blanks only", "  \n\xE3\x80\x80\xC2\xA0", "", ""},
      {"trimmed at both ends", " \t hi there\xE2\x80\xA8", "", R"({"type":"chat","body":"hi there"})"},
      {"2000 bytes", std::string(2000, 'a'), "", R"({"type":"chat","body":")" + std::string(2000, 'a') + "\"}"},
      {"2000 bytes once trimmed", "  " + std::string(2000, 'a') + "  ", "",
       R"({"type":"chat","body":")" + std::string(2000, 'a') + "\"}"},
      {"2001 bytes", std::string(2001, 'a'), "Party error: Chat message too long", ""},
      {"700 three-byte characters", three_byte, "Party error: Chat message too long", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new queue for each case, so a message left by one cannot show up in the next.
    OutboundQueue q;
    auto r = send_party_chat_message(q, c.body);
    EXPECT_EQ(r ? "" : r.error().display(), c.error);
    // An empty expectation has to become an empty list, not a list holding one empty string.
    EXPECT_EQ(drain(q), c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
  }
}

TEST(RealtimeOutbound, EverySendFailsOnceTheQueueIsClosed) {
  OutboundQueue q;
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {}));  // an empty chunk sends nothing
  EXPECT_FALSE(q.try_pop().has_value());
  // This message is still queued when the queue closes, so the pop below also shows that closing
  // discards what was waiting.
  ASSERT_TRUE(send_clear_chat(q));
  q.close();
  EXPECT_FALSE(q.pop().has_value());  // closed: nothing waits, nothing comes
  // The arguments are all sendable: a blank chat or an empty log chunk succeeds without queueing
  // anything, so it would not be a clear test of the closed queue.
  const std::vector<Result<void>> sends = {
      send_realtime_message(q, out::Ping{}),
      send_party_chat_message(q, "hi"),
      send_clear_chat(q),
      send_launch_now(q, "d", 1),
      send_mc_info(q, "u", "n"),
      send_parity_status(q, "d", "ok", std::nullopt),
      send_log_chunk(q, "i", {"line"}),
      send_subscribe_logs(q, "u"),
      send_unsubscribe_logs(q, "u"),
      send_announce_deployment(q, "d", 1, ManifestSummary{}),
  };
  for (const auto& r : sends) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Party error: Party connection is closed");
  }
  EXPECT_FALSE(q.try_pop().has_value());
}

TEST(RealtimeOutbound, OrderIsKeptPerProducerAcrossThreads) {
  OutboundQueue q;
  constexpr int kEach = 2000;
  auto produce = [&](const std::string& who) {
    // Each id is the producer's letter and a running number, such as "a17", which lets the
    // consumer check the order without any other shared state.
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(send_subscribe_logs(q, who + std::to_string(i)));
  };
  std::thread a(produce, "a"), b(produce, "b");
  std::vector<int> next = {0, 0};
  int seen = 0;
  // Counts to 4000 because the queue is never closed here, so nothing else would mark the end.
  while (seen < 2 * kEach) {
    auto e = q.pop();
    ASSERT_TRUE(e.has_value());
    const std::string& id = std::get<out::SubscribeLogs>(*e).target_user_id;
    // A reference, so the increment below advances the right producer's counter. How the two
    // producers interleave is left open; only the order within each is checked.
    int& expected = next[id[0] == 'a' ? 0 : 1];
    ASSERT_EQ(id.substr(1), std::to_string(expected)) << id;
    ++expected;
    ++seen;
  }
  a.join();
  b.join();
}

// The bound of 2 applies to log chunks alone: four messages are waiting at the end, two of them
// chunks.
TEST(RealtimeOutbound, TheOldestLogChunkMakesRoomAndNothingElseIsDropped) {
  OutboundQueue q(2);
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {"1"}));
  ASSERT_TRUE(send_party_chat_message(q, "kept"));
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {"2"}));
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {"3"}));  // "1" goes
  ASSERT_TRUE(send_clear_chat(q));
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {"4"}));  // "2" goes
  // When "3" arrives the queue holds chunks "1" and "2", so "1" goes; when "4" arrives it holds
  // "2" and "3", so "2" goes. The survivors keep their places around the chat and the clear.
  EXPECT_EQ(drain(q),
            (std::vector<std::string>{R"({"type":"chat","body":"kept"})", R"({"type":"log_chunk","lines":["3"]})",
                                      R"({"type":"clear_chat"})", R"({"type":"log_chunk","lines":["4"]})"}));
  // Taking chunks out frees their room.
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {"5"}));
  ASSERT_TRUE(send_log_chunk(q, std::nullopt, {"6"}));
  EXPECT_EQ(drain(q), (std::vector<std::string>{R"({"type":"log_chunk","lines":["5"]})",
                                                R"({"type":"log_chunk","lines":["6"]})"}));
}

}  // namespace
}  // namespace torv::parties::realtime
