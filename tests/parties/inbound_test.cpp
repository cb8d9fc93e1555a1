// Messages from the party service: what the decoder accepts, defaults and refuses (with which
// text), the records inside them, the log line of each message, and the JSON written for the
// window.

#include "core/parties/realtime/inbound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parties/realtime/event.hpp"

namespace torv::parties::realtime {
namespace {

// The two Minecraft keys are left out on purpose of the defaults: a decoded copy is written back
// with mc_uuid and mc_username as null. The text is spliced unquoted into larger frames, so it has
// to stay a complete JSON object by itself.
const std::string kMember = R"({"user_id":"u1","handle":"ann","role":"owner","online":true})";
// Holds just mc_version and loader. The six other keys of a summary may be absent, and are then
// written as null.
const std::string kSummary = R"({"mc_version":"1.21","loader":"fabric"})";

// `n` nested arrays: inside a frame's object, n + 1 levels.
std::string arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

// A frame that decodes, and what the decoded message is written back as (unknown keys dropped,
// keys in their order, every key present).
TEST(RealtimeInbound, FramesDecodeWithTheirDefaults) {
  // A frame and its rewritten form differ wherever a default, an unknown key or the key order
  // comes into play. The chat case is a pure round trip: the largest 64-bit signed id, a quote, a
  // backslash, a bare slash, a control character and an accented letter all come back unchanged.
  struct Case {
    std::string frame;
    std::string written;
  };
  // The tag may follow other fields, as in the second case, and whitespace after the frame is
  // ignored. A missing optional key and an explicit null decode alike, which the two hello cases
  // show with current_deployment. Keys match by exact case, so "User_Id":5 is an unknown key and
  // its wrong type does not matter. A record may also be an array: [null,null,"1.21","forge"]
  // fills the first four summary fields and leaves the last four null. The deepest frame has 126
  // arrays inside one object, which makes 127 levels.
  const std::vector<Case> cases = {
      {R"({"type":"pong"})", R"({"type":"pong","at":0})"},
      {R"({"at":-5,"type":"pong"})", R"({"type":"pong","at":-5})"},
      {"{\"type\":\"pong\"}\n \t\r\n", R"({"type":"pong","at":0})"},
      {R"({"type":"pong","x":{"y":[1,null]},"z":null,"w":"s"})", R"({"type":"pong","at":0})"},
      {R"({"type":"hello","you":)" + kMember + R"(,"members":[],"recent_chat":[]})",
       R"({"type":"hello","you":{"user_id":"u1","handle":"ann","role":"owner","online":true,"mc_uuid":null,)"
       R"("mc_username":null},"members":[],"recent_chat":[],"current_deployment":null,"parity":[],"server_time":0})"},
      {R"({"type":"hello","you":)" + kMember + R"(,"members":[],"recent_chat":[],"current_deployment":null})",
       R"({"type":"hello","you":{"user_id":"u1","handle":"ann","role":"owner","online":true,"mc_uuid":null,)"
       R"("mc_username":null},"members":[],"recent_chat":[],"current_deployment":null,"parity":[],"server_time":0})"},
      {R"({"type":"presence_update","user_id":"u2","handle":"bo","role":"","online":false,"mc_uuid":"m",)"
       R"("mc_username":null,"User_Id":5})",
       R"({"type":"presence_update","user_id":"u2","handle":"bo","role":"","online":false,"mc_uuid":"m",)"
       R"("mc_username":null})"},
      {R"({"type":"chat","id":9223372036854775807,"user_id":"u","handle":"h","body":"a\"\\/\u0001é","sent_at":1})",
       R"({"type":"chat","id":9223372036854775807,"user_id":"u","handle":"h","body":"a\"\\/\u0001é","sent_at":1})"},
      {R"({"type":"member_parity_update","user_id":"u","handle":"h","deployment_id":"d","status":"ready",)"
       R"("updated_at":-1})",
       R"({"type":"member_parity_update","user_id":"u","handle":"h","deployment_id":"d","status":"ready",)"
       R"("detail":null,"updated_at":-1})"},
      {R"({"type":"deployment_announce","deployment_id":"d","sequence":1,"announced_by_user_id":"u",)"
       R"("announced_by_handle":"h","manifest_summary":[null,null,"1.21","forge"],"announced_at":5})",
       R"({"type":"deployment_announce","deployment_id":"d","sequence":1,"announced_by_user_id":"u",)"
       R"("announced_by_handle":"h","manifest_summary":{"generation_id":null,"mod_name":null,"mc_version":"1.21",)"
       R"("loader":"forge","loader_version":null,"modrinth_mods_count":null,"world_id":null,"size_bytes":null},)"
       R"("announced_at":5})"},
      {R"({"type":"launch_at","deployment_id":"d","launch_at_ms":1500000000000})",
       R"({"type":"launch_at","deployment_id":"d","launch_at_ms":1500000000000,"server_time":0})"},
      {R"({"type":"log_chunk_broadcast","user_id":"u","handle":"h","instance_id":null,"lines":[],"recv_at":3})",
       R"({"type":"log_chunk_broadcast","user_id":"u","handle":"h","instance_id":null,"lines":[],"recv_at":3})"},
      {R"({"type":"log_chunk_broadcast","user_id":"u","handle":"h","lines":["a","b"],"recv_at":3})",
       R"({"type":"log_chunk_broadcast","user_id":"u","handle":"h","instance_id":null,"lines":["a","b"],"recv_at":3})"},
      {R"({"type":"log_subscription_ack","target_user_id":"u"})",
       R"({"type":"log_subscription_ack","target_user_id":"u"})"},
      {R"({"type":"chat_cleared","cleared_by_user_id":"u","cleared_by_handle":"h","cleared_at":2})",
       R"({"type":"chat_cleared","cleared_by_user_id":"u","cleared_by_handle":"h","cleared_at":2})"},
      {R"({"type":"error","code":"c","message":"m"})", R"({"type":"error","code":"c","message":"m"})"},
      // The array form: the tag first, then the fields in order; defaults may be left off.
      {R"(["pong"])", R"({"type":"pong","at":0})"},
      {R"(["launch_at","d",7])", R"({"type":"launch_at","deployment_id":"d","launch_at_ms":7,"server_time":0})"},
      {R"(["presence_update","u","h","r",true])",
       R"({"type":"presence_update","user_id":"u","handle":"h","role":"r","online":true,"mc_uuid":null,)"
       R"("mc_username":null})"},
      // 127 levels are accepted, in a member nothing reads.
      {R"({"type":"pong","deep":)" + arrays(126) + "}", R"({"type":"pong","at":0})"},
  };
  for (const auto& c : cases) {
    auto r = decode_inbound_event(c.frame);
    // This has to stop the test, because the next line dereferences the result, which is undefined
    // when it holds an error. The streamed error text is evaluated only when the assertion fails,
    // so reading error() there is valid.
    ASSERT_TRUE(r.has_value()) << c.frame << " -> " << r.error().display();
    // Comparing the written text checks every field of the message at once, including the ones the
    // frame left out.
    EXPECT_EQ(write_inbound_event(*r), c.written) << c.frame;
  }
}

// Complements the default cases with a hello whose optional parts are all present, and checks the
// same decoded message three ways: by its fields, by its log line and by its JSON.
TEST(RealtimeInbound, FullHelloKeepsEveryRecord) {
  // The keys run backwards and the tag comes last, so the decoder cannot know the message kind
  // until it has gone through every other field. The "type":"x" inside current_deployment is just
  // an unknown key of that record and must not be taken for the frame's tag. The first member is
  // an array and the second an object, so both record forms are mixed in one list.
  const std::string frame =
      R"({"server_time":77,"parity":[{"user_id":"u2","handle":"bo","deployment_id":"d1","status":"weird",)"
      R"("updated_at":4}],"current_deployment":{"deployment_id":"d1","sequence":2,"announced_by_user_id":"u1",)"
      R"("manifest_summary":)" +
      kSummary +
      R"(,"announced_at":9,"type":"x","launch_at_ms":null},"recent_chat":[{"id":1,"user_id":"u2","handle":"bo",)"
      R"("body":"","sent_at":-3}],"members":[["u2","bo","",false],)" +
      kMember + R"(],"you":)" + kMember + R"(,"type":"hello"})";
  auto r = decode_inbound_event(frame);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The reference points into r, so r has to outlive it. If another message kind had been decoded,
  // std::get would throw and the test would fail here.
  const auto& hello = std::get<inbound::Hello>(*r);
  // The size is asserted before members[0] is read, because operator[] does not check its index.
  ASSERT_EQ(hello.members.size(), 2u);
  // The array gave four of the six fields, so the last two are empty. The extra parentheses keep
  // the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(hello.members[0], (PresenceMember{"u2", "bo", "", false, std::nullopt, std::nullopt}));
  ASSERT_TRUE(hello.current_deployment.has_value());
  EXPECT_EQ(hello.current_deployment->manifest_summary.loader, "fabric");
  // A status is kept as free text: "weird" is neither refused nor replaced. With an empty list
  // at(0) would throw, where [0] would be undefined.
  EXPECT_EQ(hello.parity.at(0).status, "weird");
  EXPECT_EQ(describe_inbound_event(*r), "hello members=2 current_dep=d1");
  // The output follows the writer's own key order, not the order of the frame. The stray
  // "type":"x" is gone, the missing detail has become null, and the array member is written as an
  // object.
  EXPECT_EQ(write_inbound_event(*r),
            R"({"type":"hello","you":{"user_id":"u1","handle":"ann","role":"owner","online":true,"mc_uuid":null,)"
            R"("mc_username":null},"members":[{"user_id":"u2","handle":"bo","role":"","online":false,"mc_uuid":null,)"
            R"("mc_username":null},{"user_id":"u1","handle":"ann","role":"owner","online":true,"mc_uuid":null,)"
            R"("mc_username":null}],"recent_chat":[{"id":1,"user_id":"u2","handle":"bo","body":"","sent_at":-3}],)"
            R"("current_deployment":{"deployment_id":"d1","sequence":2,"announced_by_user_id":"u1",)"
            R"("manifest_summary":{"generation_id":null,"mod_name":null,"mc_version":"1.21","loader":"fabric",)"
            R"("loader_version":null,"modrinth_mods_count":null,"world_id":null,"size_bytes":null},"announced_at":9,)"
            R"("launch_at_ms":null},"parity":[{"user_id":"u2","handle":"bo","deployment_id":"d1","status":"weird",)"
            R"("detail":null,"updated_at":4}],"server_time":77})");
}

// Errors fall into two groups. Those found while reading the frame and its tag end in a line and
// column; those found in the message's fields, once the tag is known, have no position. The whole
// text is compared, so a changed word or a lost position fails the test.
TEST(RealtimeInbound, RefusalsCarryTheirTexts) {
  // Left open after the "you" record: each case adds its remaining fields and the closing brace.
  const std::string hello_head = R"({"type":"hello","you":)" + kMember;
  // Ends right after the "online" key, so a case supplies the value under test and then closes the
  // frame.
  const std::string presence = R"({"type":"presence_update","user_id":"u","handle":"h","role":"r","online":)";
  // Ends at the value of manifest_summary, inside two open objects. A case therefore adds the
  // value and two braces: "null}}" is a null summary, "{}}}" an empty one.
  const std::string cur = R"(,"members":[],"recent_chat":[],"current_deployment":{"deployment_id":"d","sequence":1,)"
                          R"("announced_by_user_id":"u","announced_at":1,"manifest_summary":)";
  // The names are listed in a fixed order as part of the text, so adding, removing or reordering a
  // message kind changes this string too.
  const std::string tags =
      "one of `hello`, `presence_update`, `chat`, `pong`, `error`, `deployment_announce`, `member_parity_update`, "
      "`launch_at`, `log_chunk_broadcast`, `log_subscription_ack`, `chat_cleared`";
  struct Case {
    std::string frame;
    std::string error;
  };
  // Columns count from 1 and point at the last character read: in the duplicate tag case the first
  // pair and its comma take 15 characters and the second "type" ends at 21. With 127 arrays the
  // object makes 128 levels; the arrays start after 22 characters, so the refused bracket is at 22
  // + 127 = 149. Array lengths leave out the tag, so ["error","c"] has length 1. An empty summary
  // array reports length 2, because its first two fields default to null and the third,
  // mc_version, is the first one required.
  const std::vector<Case> cases = {
      // The frame and its tag: with a position.
      {"5", "invalid type: integer `5`, expected internally tagged enum InboundEvent at line 1 column 1"},
      {R"("pong")", "invalid type: string \"pong\", expected internally tagged enum InboundEvent at line 1 column 6"},
      {R"({"at":1})", "missing field `type` at line 1 column 8"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"pong","type":"pong"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Pong"})", "unknown variant `Pong`, expected " + tags + " at line 1 column 14"},
      // An unknown tag is refused before a second tag is seen.
      {R"({"type":"nope","type":"pong"})", "unknown variant `nope`, expected " + tags + " at line 1 column 14"},
      {R"({"type":"pong"} x)", "trailing characters at line 1 column 17"},
      {R"({"type":"pong","deep":)" + arrays(127) + "}", "recursion limit exceeded at line 1 column 149"},
      // The message's fields: no position.
      {hello_head + R"(,"members":[]})", "missing field `recent_chat`"},
      {R"({"type":"hello","recent_chat":[]})", "missing field `you`"},
      {hello_head + R"(,"members":[],"recent_chat":[],"parity":null})", "invalid type: null, expected a sequence"},
      {hello_head + R"(,"members":[{"user_id":"u"}],"recent_chat":[]})", "missing field `handle`"},
      {hello_head + cur + "null}}", "invalid type: null, expected struct ManifestSummary"},
      {hello_head + cur + "{}}}", "missing field `mc_version`"},
      {R"({"type":"launch_at","deployment_id":"d","launch_at_ms":1.5e12})",
       "invalid type: floating point `1500000000000.0`, expected i64"},
      {R"({"type":"launch_at","deployment_id":"d","launch_at_ms":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"launch_at","deployment_id":"d","launch_at_ms":"12"})", "invalid type: string \"12\", expected i64"},
      {R"({"type":"pong","at":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"pong","at":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {presence + R"("true"})", "invalid type: string \"true\", expected a boolean"},
      {presence + "1}", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"presence_update","User_Id":"u","handle":"h","role":"r","online":true})", "missing field `user_id`"},
      {R"({"type":"member_parity_update","user_id":"u","handle":"h","deployment_id":"d","status":"s",)"
       R"("detail":null,"detail":"x","updated_at":1})",
       "duplicate field `detail`"},
      {R"({"type":"error","code":"c"})", "missing field `message`"},
      {R"({"type":"log_subscription_ack","target_user_id":"a","target_user_id":"b"})",
       "duplicate field `target_user_id`"},
      {R"({"type":"log_chunk_broadcast","user_id":"u","handle":"h","lines":["a",1],"recv_at":3})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"chat","id":1,"user_id":"u","handle":"h","body":"b","sent_at":{}})",
       "invalid type: map, expected i64"},
      // Array forms.
      {R"(["presence_update","u","h","r"])", "invalid length 3, expected struct PresenceMember with 6 elements"},
      {R"(["presence_update","u","h","r",true,null,null,7])", "invalid length 7, expected 6 elements in sequence"},
      {R"(["error","c"])", "invalid length 1, expected struct variant InboundEvent::Error with 2 elements"},
      {R"(["log_subscription_ack"])",
       "invalid length 0, expected struct variant InboundEvent::LogSubscriptionAck with 1 element"},
      {R"(["log_subscription_ack","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["deployment_announce","d",1,"u","h",[]])",
       "invalid length 2, expected struct ManifestSummary with 8 elements"},
      {R"(["hello",)" + kMember + "]", "invalid length 1, expected struct variant InboundEvent::Hello with 6 elements"},
  };
  for (const auto& c : cases) {
    auto r = decode_inbound_event(c.frame);
    // Stops before error() is read below, which is not valid on a result that holds a message.
    ASSERT_FALSE(r.has_value()) << c.frame;
    // For integers the text depends on size: 9223372036854775808 still fits an unsigned 64-bit
    // number and is an invalid value, while 18446744073709551616 does not fit and is reported as a
    // floating point number.
    EXPECT_EQ(r.error().display(), c.error) << c.frame;
  }
  // Not JSON at all: the reader's own syntax text, with a position.
  for (std::string frame : {"", "   ", "{\"type\":", "{'type':1}"}) {
    auto r = decode_inbound_event(frame);
    ASSERT_FALSE(r.has_value()) << frame;
    // Only the position part is required here, so the wording of the syntax error itself may
    // change without breaking the test.
    EXPECT_NE(r.error().display().find(" at line 1 column "), std::string::npos) << r.error().display();
  }
}

// One case for each of the eleven tags. The line names who and what but not the content: a chat
// shows its sender and id without the body, and a log chunk shows only its number of lines.
TEST(RealtimeInbound, EachMessageHasItsLogLine) {
  struct Case {
    std::string frame;
    std::string line;
  };
  // An absent deployment is logged as "none", and the message of an error is appended without
  // quotes, spaces included.
  const std::vector<Case> cases = {
      {R"({"type":"hello","you":)" + kMember + R"(,"members":[)" + kMember + "," + kMember + "," + kMember +
           R"(],"recent_chat":[]})",
       "hello members=3 current_dep=none"},
      {R"({"type":"presence_update","user_id":"u9","handle":"h","role":"r","online":false})",
       "presence_update user=u9 online=false"},
      {R"({"type":"chat","id":-4,"user_id":"u","handle":"h","body":"b","sent_at":1})", "chat from=u id=-4"},
      {R"({"type":"pong","at":3})", "pong"},
      {R"({"type":"error","code":"bad","message":"two words"})", "error code=bad msg=two words"},
      {R"({"type":"deployment_announce","deployment_id":"d","sequence":3,"announced_by_user_id":"u",)"
       R"("announced_by_handle":"h","manifest_summary":)" +
           kSummary + R"(,"announced_at":5})",
       "deployment_announce dep=d seq=3 by=u"},
      {R"({"type":"member_parity_update","user_id":"u","handle":"h","deployment_id":"d","status":"ready",)"
       R"("updated_at":1})",
       "member_parity_update user=u dep=d status=ready"},
      {R"({"type":"launch_at","deployment_id":"d","launch_at_ms":12})", "launch_at dep=d at=12"},
      {R"({"type":"log_chunk_broadcast","user_id":"u","handle":"h","lines":["a","b"],"recv_at":3})",
       "log_chunk_broadcast from=u lines=2"},
      {R"({"type":"log_subscription_ack","target_user_id":"t"})", "log_subscription_ack target=t"},
      {R"({"type":"chat_cleared","cleared_by_user_id":"u","cleared_by_handle":"h","cleared_at":2})",
       "chat_cleared by=u"},
  };
  for (const auto& c : cases) {
    auto r = decode_inbound_event(c.frame);
    ASSERT_TRUE(r.has_value()) << c.frame << " -> " << r.error().display();
    EXPECT_EQ(describe_inbound_event(*r), c.line);
  }
}

// The window tells the two families apart by their first key: connection statuses carry "kind",
// decoded messages carry "type".
TEST(RealtimeEventWriter, StatusesAndMessagesHaveTheirExactJson) {
  struct Case {
    RealtimeEvent event;
    std::string text;
  };
  // The reconnecting case uses the largest 32-bit and 64-bit unsigned values, which would come out
  // negative if either passed through a signed type of the same width. The default Hello shows
  // that a message with nothing set still has every key, with empty strings, empty lists, nulls
  // and zeros.
  const std::vector<Case> cases = {
      {RealtimeStatus{status::Connecting{}}, R"({"kind":"connecting"})"},
      {RealtimeStatus{status::Connected{}}, R"({"kind":"connected"})"},
      {RealtimeStatus{status::Stopped{}}, R"({"kind":"stopped"})"},
      {RealtimeStatus{status::Disconnected{"closed by \"peer\""}},
       R"({"kind":"disconnected","reason":"closed by \"peer\""})"},
      {RealtimeStatus{status::Reconnecting{4294967295u, 18446744073709551615ull}},
       R"({"kind":"reconnecting","attempt":4294967295,"delay_secs":18446744073709551615})"},
      {InboundEvent{ChatMessage{7, "u", "h", "hi\n", 9}},
       R"({"type":"chat","id":7,"user_id":"u","handle":"h","body":"hi\n","sent_at":9})"},
      {InboundEvent{inbound::Hello{}},
       R"({"type":"hello","you":{"user_id":"","handle":"","role":"","online":false,"mc_uuid":null,)"
       R"("mc_username":null},"members":[],"recent_chat":[],"current_deployment":null,"parity":[],"server_time":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_realtime_event(c.event), c.text);
}

TEST(RealtimeRecords, WrittenWithEveryKeyInOrder) {
  // The values are given by position, so the third and fourth are mc_version and loader.
  // Reordering the struct's fields would change what this builds.
  EXPECT_EQ(write_record(ManifestSummary{std::nullopt, std::nullopt, "1.21", "fabric", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt}),
            R"({"generation_id":null,"mod_name":null,"mc_version":"1.21","loader":"fabric","loader_version":null,)"
            R"("modrinth_mods_count":null,"world_id":null,"size_bytes":null})");
  EXPECT_EQ(
      write_record(CurrentDeploymentDto{"d", -1, "u", ManifestSummary{"g", "m", "v", "l", "lv", 2, "w", 3}, 4, 5}),
      R"({"deployment_id":"d","sequence":-1,"announced_by_user_id":"u","manifest_summary":{"generation_id":"g",)"
      R"("mod_name":"m","mc_version":"v","loader":"l","loader_version":"lv","modrinth_mods_count":2,)"
      R"("world_id":"w","size_bytes":3},"announced_at":4,"launch_at_ms":5})");
  // The space after \x01 matters in the source: a hex escape takes all the hex digits that follow,
  // so an "f" directly behind it would become part of the character.
  EXPECT_EQ(write_record(ParityDto{"u", "h", "d", "failed", "disk \x01 full", 1}),
            R"({"user_id":"u","handle":"h","deployment_id":"d","status":"failed","detail":"disk \u0001 full",)"
            R"("updated_at":1})");
}

}  // namespace
}  // namespace torv::parties::realtime
