// The bearer guard and the API error shape, over loopback and as functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/src/api/auth.hpp"
#include "app/src/api/error.hpp"
#include "tests/support/api_fixture.hpp"

using namespace torv;
using namespace torv::app::api;
using torv::testing::ApiFixture;

namespace {

// Compared as text, so the order of the keys and the absence of blanks are part of the
// expectation.
constexpr const char* kUnauthorizedBody =
    R"({"error":{"code":"unauthorized","message":"Missing or invalid bearer token."}})";

std::string upper(std::string s) {
  // std::toupper is defined only for unsigned char values and EOF; a plain char can be negative
  // for bytes above 0x7F.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(BearerGuard, HeaderTableOverLoopback) {
  ApiFixture api;
  const std::string& t = api.token;
  // Picks 'b' when the token ends in 'a' and 'a' otherwise, so the result always differs from the
  // token, in its last character alone and with the same length.
  std::string changed_last = t.substr(0, t.size() - 1) + (t.back() == 'a' ? "b" : "a");
  struct Case {
    const char* name;
    std::vector<std::string> values;  // Authorization headers in order
    int status;
  };
  // The value must begin with "Bearer " in exactly these capitals and with a real blank. Blanks
  // and tabs around the rest are then dropped, and what is left must equal the token. With several
  // headers the first one decides, even if a later one is right.
  const std::vector<Case> cases = {
      {"no header", {}, 401},
      {"exact", {"Bearer " + t}, 200},
      {"further blanks after the scheme", {"Bearer    " + t}, 200},
      {"trailing blanks and tabs", {"Bearer " + t + " \t \t"}, 200},
      {"scheme in lower case", {"bearer " + t}, 401},
      {"scheme in capitals", {"BEARER " + t}, 401},
      {"tab instead of the blank", {"Bearer\t" + t}, 401},
      {"token alone", {t}, 401},
      {"other scheme", {"Basic " + t}, 401},
      {"scheme only", {"Bearer"}, 401},
      {"token in capitals", {"Bearer " + upper(t)}, 401},
      {"last character changed", {"Bearer " + changed_last}, 401},
      {"one character short", {"Bearer " + t.substr(0, t.size() - 1)}, 401},
      {"one character more", {"Bearer " + t + "a"}, 401},
      {"non-ASCII byte", {"Bearer \xC3\xA9" + t}, 401},
      {"non-ASCII byte after blanks", {"Bearer " + t + " \xC3\xA9"}, 401},
      {"two headers, first wrong", {"Bearer wrong", "Bearer " + t}, 401},
      {"two headers, first right", {"Bearer " + t, "Bearer wrong"}, 200},
  };
  for (const auto& c : cases) {
    net::Headers h;
    // Headers are a list, so a repeated name is kept and the order of the case is the order sent.
    for (const auto& v : c.values) h.emplace_back("Authorization", v);
    auto r = api.get("/v1/info", h);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      // Every refusal has the same body, so the caller does not learn which check failed.
      EXPECT_EQ(r.body, kUnauthorizedBody) << c.name;
      EXPECT_EQ(r.header("content-type").value_or(""), "application/json") << c.name;
      EXPECT_FALSE(r.header("www-authenticate")) << c.name;
    }
  }
  // Header names match in any capitals.
  EXPECT_EQ(api.get("/v1/info", {{"authorization", "Bearer " + t}}).status, 200);
}

TEST(BearerGuard, FunctionChecksPrefixTrimAndLength) {
  const std::string token(64, 'a');
  EXPECT_TRUE(bearer_token_accepted("Bearer " + token, token));
  // Blanks and tabs may be mixed, before the token as well as after it.
  EXPECT_TRUE(bearer_token_accepted("Bearer \t " + token + "\t", token));
  EXPECT_FALSE(bearer_token_accepted(std::nullopt, token));
  EXPECT_FALSE(bearer_token_accepted("Bearer", token));
  EXPECT_FALSE(bearer_token_accepted("", token));
  EXPECT_FALSE(bearer_token_accepted("Bearer " + token + "\x7f", token));
  // Only blanks and tabs are trimmed, so a newline or the 0x7F above counts as part of the token.
  // A line break cannot stand inside an HTTP header value, which is why this is checked on the
  // function itself.
  EXPECT_FALSE(bearer_token_accepted("Bearer " + token + "\n", token));
  // The prefix is complete but the token after it is empty.
  EXPECT_FALSE(bearer_token_accepted("Bearer ", token));
}

TEST(ApiErrors, FromMessageTable) {
  struct Case {
    std::string message;
    ApiError::Kind kind;
  };
  // The kind depends on the text alone: "not found" anywhere, in any ASCII capitals and even
  // inside a longer word, gives 404. It needs exactly one blank, so "not  found" gives 400, and so
  // does an empty message.
  const std::vector<Case> cases = {
      {"Profile abc not found", ApiError::Kind::NotFound},
      {"NOT FOUND at all", ApiError::Kind::NotFound},
      {"Setting Not Found", ApiError::Kind::NotFound},
      {"xnot foundx", ApiError::Kind::NotFound},
      {"notfound", ApiError::Kind::BadRequest},
      {"not-found", ApiError::Kind::BadRequest},
      {"not  found", ApiError::Kind::BadRequest},
      {"", ApiError::Kind::BadRequest},
      // Only A-Z are lowered: a dotted capital I does not become an i.
      {"N\xC3\x96T FOUND", ApiError::Kind::BadRequest},
  };
  for (const auto& c : cases) {
    ApiError e = api_error_from_message(c.message);
    EXPECT_EQ(e.kind(), c.kind) << c.message;
    // The lowering serves the search only; the message keeps its own capitals.
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.status(), c.kind == ApiError::Kind::NotFound ? 404 : 400);
  }
}

TEST(ApiErrors, CoreErrorsAreInternalAndBodiesAreCompact) {
  // The text contains "not found" on purpose. A core error becomes a 500 whatever it says, unlike
  // a plain message.
  ApiError e = api_error_from_core_error(CoreError::download("Profile x not found"));
  EXPECT_EQ(e.kind(), ApiError::Kind::Internal);
  EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(e.message(), "Download error: Profile x not found");
  EXPECT_EQ(e.body(), R"({"error":{"code":"internal","message":"Download error: Profile x not found"}})");

  EXPECT_EQ(ApiError::unauthorized().body(), kUnauthorizedBody);
  EXPECT_EQ(ApiError::conflict("a \"q\" \\ \n é").body(),
            "{\"error\":{\"code\":\"conflict\",\"message\":\"a \\\"q\\\" \\\\ \\n é\"}}");
  EXPECT_EQ(ApiError::not_found("x").status(), 404);
  EXPECT_EQ(ApiError::conflict("x").status(), 409);
  EXPECT_EQ(ApiError::bad_request("x").code(), "bad_request");
}
