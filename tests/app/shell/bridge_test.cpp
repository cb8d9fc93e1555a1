// The bridge message: parsed once into the command name and its arguments.
#include "app/src/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace torv;
using namespace torv::app::shell;

// Feeds literal JSON texts to the bridge's parser and compares the outcome with a table, then
// reads single arguments back through the typed readers. A text is readable when it is one JSON
// object whose cmd is a non-empty string. Missing args become an empty object, while an explicit
// null stays null.
TEST(BridgeMessage, CommandAndArgumentsOrUnreadable) {
  struct Case {
    const char* text;
    std::optional<std::string> cmd;  // none: unreadable
    std::string args;                // compact JSON of the arguments
  };
  const Case cases[] = {
      {R"({"cmd":"list_profiles","args":{"profileId":"p1","n":[1,2]}})", "list_profiles",
       R"({"profileId":"p1","n":[1,2]})"},
      {R"({"cmd":"get_app_config"})", "get_app_config", "{}"},
      {R"({"cmd":"x","args":null})", "x", "null"},
      {R"({"args":[1],"cmd":"plugin:event|listen"})", "plugin:event|listen", "[1]"},
      // A repeated key counts with its last value.
      {R"({"cmd":"a","cmd":"b"})", "b", "{}"},
      {R"({"cmd":"x","args":{"k":1},"args":{"k":2}})", "x", R"({"k":2})"},
      {R"({"cmd":"","args":{}})", std::nullopt, ""},
      {R"({"cmd":5})", std::nullopt, ""},
      {R"({"args":{}})", std::nullopt, ""},
      {R"(["cmd","x"])", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      {"", std::nullopt, ""},
      {R"({"cmd":"x"} trailing)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto msg = parse_bridge_message(c.text);
    // Stopping on a mismatch keeps *c.cmd below from being read on a row that expects no message.
    ASSERT_EQ(msg.has_value(), c.cmd.has_value());
    if (!msg) continue;
    EXPECT_EQ(msg->cmd, *c.cmd);
    // The comparison is textual, so key order counts: profileId stays ahead of n, as it was sent.
    EXPECT_EQ(msg->args.dump(), c.args);
  }
}

TEST(BridgeMessage, FacilityArgumentsByType) {
  auto msg = parse_bridge_message(
      R"({"cmd":"plugin:event|listen","args":{"event":"mc-device-code","handler":7,"neg":-3,"half":1.5,)"
      R"("text":"5","huge":18446744073709551615,"event":"launch-progress"}})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(string_arg(msg->args, "event"), "launch-progress");  // the last of the two
  EXPECT_EQ(string_arg(msg->args, "handler"), std::nullopt);
  EXPECT_EQ(integer_arg(msg->args, "handler"), 7);
  EXPECT_EQ(integer_arg(msg->args, "neg"), -3);
  // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, so it gives none instead of
  // wrapping to -1.
  for (const char* not_integer : {"half", "text", "huge", "missing"})
    EXPECT_EQ(integer_arg(msg->args, not_integer), std::nullopt) << not_integer;
  EXPECT_EQ(string_arg(json::Value::array(), "event"), std::nullopt);
}
