// get_mod_library and GET /v1/mods against the fake platform.
#include "tests/library/library_fixture.hpp"

using namespace torv;
using torv::testing::LibraryFixture;

namespace {

// The extra members are pasted in before the closing brace, so they must be empty or start with a
// comma. latest_version is left out on purpose of the fixed part, so that each case decides
// whether and how it appears.
std::string mod_json(const std::string& members) {
  return R"({"generation_id":"g","mod_name":"M","game":"minecraft","platform":"fabric","game_version":"1.21.1",)"
         R"("status":"ready","created_at":"c","updated_at":"u")" +
         members + "}";
}

using ModLibrary = LibraryFixture;

}  // namespace

TEST_F(ModLibrary, CommandAndRouteListTheMinecraftMods) {
  const std::string listed = app->call("get_mod_library");
  ASSERT_TRUE(listed.starts_with("ok:[")) << listed;
  EXPECT_NE(listed.find(R"("generation_id":"gen-mymod")"), std::string::npos);
  EXPECT_EQ(listed.find("gen-bedrock"), std::string::npos);
  EXPECT_EQ(listed.find("gen-other"), std::string::npos);
  auto r = api->authed("GET", "/v1/mods");
  EXPECT_EQ(r.status, 200);
  // Comparing the whole body holds the route to the same bytes as the command, member order and
  // nulls included.
  EXPECT_EQ("ok:" + r.body, listed);
  EXPECT_EQ(platform.server().requests().back().headers["authorization"], "Bearer access-1");
}

TEST_F(ModLibrary, RecordsPassThroughOrFailTheCall) {
  // Every parse failure gives this one text, which doesn't say which member was at fault.
  const std::string kParse = "HTTP error: Failed to parse mods response: error decoding response body";
  struct Case {
    std::string what;
    std::string body;
    std::string want;  // the command's answer
  };
  // A total of 9 beside a single mod shows that the count isn't checked. 3000000000 is above
  // 2147483647, the largest 32-bit signed value.
  const Case cases[] = {
      {"empty", R"({"mods":[],"total":0})", "ok:[]"},
      {"total ignored, nulls written, extra dropped",
       R"({"mods":[)" + mod_json(R"(,"latest_version":3,"extra":{"x":1})") + R"(],"total":9})",
       R"(ok:[{"generation_id":"g","mod_name":"M","mod_id":null,"game":"minecraft","platform":"fabric",)"
       R"("game_version":"1.21.1","mod_side":null,"latest_version":3,"status":"ready","created_at":"c",)"
       R"("updated_at":"u"}])"},
      {"latest missing", R"({"mods":[)" + mod_json("") + R"(],"total":1})", "err:" + kParse},
      {"latest null", R"({"mods":[)" + mod_json(R"(,"latest_version":null)") + R"(],"total":1})", "err:" + kParse},
      {"latest too large", R"({"mods":[)" + mod_json(R"(,"latest_version":3000000000)") + R"(],"total":1})",
       "err:" + kParse},
      {"text after the value", R"({"mods":[],"total":0} x)", "err:" + kParse},
  };
  for (const auto& c : cases) {
    // Set once for both calls below: the reply stays in force for the command and then for the
    // route.
    platform.script_mod_list_reply(fakes::ScriptedReply{200, c.body, "application/json"});
    EXPECT_EQ(app->call("get_mod_library"), c.want) << c.what;
    auto r = api->authed("GET", "/v1/mods");
    // A reply that doesn't parse gives 400 on the route, although the platform itself answered
    // 200.
    EXPECT_EQ(r.status, c.want.starts_with("ok:") ? 200 : 400) << c.what;
  }
}

TEST_F(ModLibrary, PlatformFailuresAndSignedOut) {
  // A 404 from the platform keeps its status on the route, while the 401 further down turns into
  // 400.
  platform.script_mod_list_reply(fakes::ScriptedReply{404, "no such user", "text/plain"});
  EXPECT_EQ(app->call("get_mod_library"), "err:HTTP error: Mods API error (404 Not Found): no such user");
  auto r = api->authed("GET", "/v1/mods");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body,
            R"({"error":{"code":"not_found","message":"HTTP error: Mods API error (404 Not Found): no such user"}})");
  platform.script_mod_list_reply(fakes::ScriptedReply{401, "expired", "text/plain"});
  EXPECT_EQ(api->authed("GET", "/v1/mods").status, 400);

  sign_out();
  // Emptied so that the final count covers only the signed-out calls, which must fail before any
  // request goes out.
  platform.server().clear_log();
  EXPECT_EQ(app->call("get_mod_library"), "err:Not signed in to Quillory. Please sign in again.");
  r = api->authed("GET", "/v1/mods");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"bad_request","message":"Not signed in to Quillory. Please sign in again."}})");
  EXPECT_EQ(platform.server().count("/api/torv/mods"), 0u);
}
