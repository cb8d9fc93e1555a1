// The platform client's plain rules: encodings, scheme rewriting, error chains, the status check
// and how request URLs are put together.

#include "core/platform_client/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace torv::platform_client {
namespace {

// Encoding works on bytes, not characters: "\xC3\xA9" is one letter in UTF-8 but gives two
// escapes, %C3%A9. A space becomes %20, never a plus sign, and a literal plus is escaped too.
TEST(PlatformEncoding, PercentEncodeComponentKeepsOnlyUnreservedBytes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"A-z_0.9~", "A-z_0.9~"},
      {" ", "%20"},
      {"&", "%26"},
      {"/", "%2F"},
      {"%", "%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
      {"a+b=c?", "a%2Bb%3Dc%3F"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.in), c.out) << c.in;
}

TEST(PlatformEncoding, PathSegmentsCannotBeDotSegments) {
  // Dots alone would be folded by URL normalisation into "this" or "the parent" resource.
  EXPECT_EQ(net::url_segment("."), "%2E");
  // Dots are unreserved, so percent_encode_component would leave them as they are; url_segment has
  // to treat exactly "." and ".." specially. Three dots have no such meaning, and in "../x" the
  // escaped slash already keeps the whole text one ordinary segment.
  EXPECT_EQ(net::url_segment(".."), "%2E%2E");
  EXPECT_EQ(net::url_segment("..."), "...");
  EXPECT_EQ(net::url_segment("../x"), "..%2Fx");
}

TEST(PlatformEncoding, WsUrlToHttpRewritesOnlyTheExactScheme) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"wss://127.0.0.1:8443/rt", "https://127.0.0.1:8443/rt"},
      {"ws://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"WSS://127.0.0.1", "WSS://127.0.0.1"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"ws:/x", "ws:/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_url_to_http(c.in), c.out) << c.in;
}

TEST(PlatformEncoding, FormatErrorChainJoinsCausesWithArrows) {
  struct Case {
    std::vector<std::string> texts;
    std::string out;
  };
  // Arrows stand only between texts, so one text has none and an empty list gives an empty string.
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, "A \u2192 B \u2192 C"},
      {{"A"}, "A"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error_chain(c.texts), c.out);
}

TEST(PlatformStatus, OnlyTwoHundredsPassAndFailuresNameStatusAndBody) {
  struct Case {
    long status;
    std::string body;
    std::string error;  // empty: passes
  };
  // 199 and 300 sit just outside the accepted range, 200 and 299 on its edges. A code without a
  // known reason phrase gets a placeholder, and an empty body still leaves the colon and space at
  // the end of the message.
  const std::vector<Case> cases = {
      {200, "x", ""},
      {201, "", ""},
      {204, "", ""},
      {299, "", ""},
      {199, "early", "get_party (199 <unknown status code>): early"},
      {300, "many", "get_party (300 Multiple Choices): many"},
      {404, "{\"error\":\"gone\"}", "get_party (404 Not Found): {\"error\":\"gone\"}"},
      {500, "", "get_party (500 Internal Server Error): "},
      {599, "late", "get_party (599 <unknown status code>): late"},
  };
  for (const auto& c : cases) {
    net::HttpResponse response;
    response.status = c.status;
    response.body = c.body;
    auto r = check_api_status(response, "get_party");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.status;
    } else {
      // Fatal, because error() may only be read when the result holds no value.
      ASSERT_FALSE(r.has_value()) << c.status;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Http);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(PlatformRequestUrl, IdsAreOneSegmentEachAndTheBaseIsUsedAsGiven) {
  struct Case {
    std::string base;
    std::string op;
    std::vector<std::string> ids;
    std::string query;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"http://h", "get_party", {"P1"}, "", "http://h/api/torv/parties/P1"},
      {"http://h/", "list_parties", {}, "", "http://h//api/torv/parties"},
      {"http://h", "kick_member", {"P1", "../../P2"}, "", "http://h/api/torv/parties/P1/members/..%2F..%2FP2"},
      {"http://h", "get_party", {"a/b"}, "", "http://h/api/torv/parties/a%2Fb"},
      {"http://h", "get_party", {".."}, "", "http://h/api/torv/parties/%2E%2E"},
      {"http://h", "get_party", {"\xC3\xA9"}, "", "http://h/api/torv/parties/%C3%A9"},
      {"http://h", "get_iteration_status", {"g?x", "i#1"}, "", "http://h/api/torv/mods/g%3Fx/iteration/i%231"},
      {"http://h", "get_world", {"w"}, "version=2", "http://h/api/torv/worlds/w?version=2"},
  };
  for (const auto& c : cases) {
    PlatformContext ctx{net::HttpClient({"Torv-test", ""}), c.base, ""};
    // The request keeps a pointer to the entry that operation() returns by reference, not a copy
    // of it.
    PlatformRequest req{&operation(c.op), c.ids, c.query, std::nullopt};
    EXPECT_EQ(request_url(ctx, req), c.url) << c.op;
  }
}

TEST(PlatformOperations, TableNamesAreUniqueAndEveryPlaceholderIsAnId) {
  std::vector<std::string> seen;
  for (const auto& op : operations()) {
    // Checked before the name is added, so an entry does not count itself. Operations are looked
    // up by name, which a duplicate would make ambiguous.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(op.name)), 0) << op.name;
    seen.emplace_back(op.name);
    if (op.target == Target::Api) {
      EXPECT_TRUE(op.path.starts_with("/api/torv/")) << op.name;
    }
    if (op.target == Target::Storage) {
      EXPECT_TRUE(op.path.empty()) << op.name;
    }
    // A stray brace would be sent literally instead of taking an id.
    std::string rest(op.path);
    // Removes each "{}" pair, so a brace that is left over has no partner: "/a/{}/b" becomes
    // "/a//b" and passes, while "/a/{x}" keeps both braces and fails.
    for (auto at = rest.find("{}"); at != std::string::npos; at = rest.find("{}")) rest.erase(at, 2);
    EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << op.name;
  }
  EXPECT_THROW(operation("no_such_operation"), std::logic_error);
}

}  // namespace
}  // namespace torv::platform_client
