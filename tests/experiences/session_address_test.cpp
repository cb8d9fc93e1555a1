/*
 * Runs parse_session_address over a table of inputs and compares either the host and port or the
 * error text.
 */
#include <gtest/gtest.h>

#include "core/experiences/play.hpp"

using torv::experiences::parse_session_address;
using torv::experiences::SessionAddress;

TEST(SessionAddress, SplitsAtTheLastColon) {
  struct Case {
    std::string text;
    std::expected<SessionAddress, std::string> want;
  };
  // An unusable port falls back to 25565 instead of failing: 65536 exceeds 16 bits, and "a:b:c"
  // gives host "a:b" with "c" as its bad port. Zero is kept, one leading plus and leading zeros
  // are accepted, but a space after the colon is not.
  const Case cases[] = {
      {"", std::unexpected("Session address is empty")},
      {" \t\u00a0", std::unexpected("Session address is empty")},
      {"play.example.com", SessionAddress{"play.example.com", 25565}},
      {"  play.example.com  ", SessionAddress{"play.example.com", 25565}},
      {"host:25570", SessionAddress{"host", 25570}},
      {"host:", SessionAddress{"host", 25565}},
      {"host:abc", SessionAddress{"host", 25565}},
      {"host:-1", SessionAddress{"host", 25565}},
      {"host:65536", SessionAddress{"host", 25565}},
      {"host:65535", SessionAddress{"host", 65535}},
      {"host:0", SessionAddress{"host", 0}},
      {"host:+25570", SessionAddress{"host", 25570}},
      {"host:+", SessionAddress{"host", 25565}},
      {"host:++1", SessionAddress{"host", 25565}},
      {"host: 25570", SessionAddress{"host", 25565}},
      {"host:0000025570", SessionAddress{"host", 25570}},
      {":25565", std::unexpected("Session address is missing a host")},
      {"::1:25570", SessionAddress{"::1", 25570}},
      {"a:b:c", SessionAddress{"a:b", 25565}},
  };
  for (const auto& c : cases) {
    auto got = parse_session_address(c.text);
    // The parser's error is turned into its display text so that both sides have the same type and
    // one comparison covers success and failure.
    std::expected<SessionAddress, std::string> shown;
    if (got)
      shown = *got;
    else
      shown = std::unexpected(got.error().display());
    EXPECT_EQ(shown, c.want) << c.text;
  }
}
