// The profile server and world routes of the local API over loopback.
#include <gtest/gtest.h>

#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "tests/support/api_fixture.hpp"

using namespace torv;
using torv::testing::ApiFixture;

namespace {

const net::Headers kJson = {{"Content-Type", "application/json"}};

TEST(ProfileServerRoutes, ListAddRemoveAndRefusals) {
  ApiFixture api;
  auto conn = state::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  // The profile table has to exist before the insert below. The connection is then moved into the
  // shared database, so conn must not be used after that.
  ASSERT_TRUE(state::run_migrations(*conn));
  api.app->db = std::make_shared<state::Database>(std::move(*conn));
  auto game_dir = api.tmp / "profiles/p1/.minecraft";
  // Only p1 is inserted, which is what makes the "nope" steps answer 404. The directory is bound
  // as a parameter, so its characters need no SQL quoting.
  ASSERT_TRUE(api.app->db->with([&](state::Connection& c) {
    return c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p1', 'One', '1.21', ?1)",
                     game_dir.string());
  }));

  // The ip is the address key, not the posted text: "[::1]:25565" is stored as "[::1]".
  const std::string v6 = R"({"name":"v6","ip":"[::1]","icon":null,"accept_textures":null,"hidden":null})";
  const std::string lobby = R"({"name":"lobby","ip":"lobby","icon":null,"accept_textures":null,"hidden":null})";
  struct Step {
    std::string method, path, body;
    bool json;
    int status;
    std::string answer;  // exact, or its beginning when ending in "..."
  };
  // The steps share one profile and must run in this order, since each list depends on the
  // additions before it. Unknown members such as "extra" are ignored. The DELETE path decodes to
  // "[::1]:25565" and still removes the entry stored as "[::1]", so matching goes by key. Its
  // answer holds lobby alone, which also shows that the refused POSTs before it added nothing.
  const std::vector<Step> steps = {
      {"GET", "/v1/profiles/p1/servers", "", false, 200, "[]"},
      {"GET", "/v1/profiles/p1/worlds", "", false, 200, "[]"},
      {"GET", "/v1/profiles/nope/servers", "", false, 404,
       R"({"error":{"code":"not_found","message":"Profile not found"}})"},
      {"GET", "/v1/profiles/nope/worlds", "", false, 404,
       R"({"error":{"code":"not_found","message":"Profile not found"}})"},
      {"POST", "/v1/profiles/nope/servers", R"({"address":"x"})", true, 404,
       R"({"error":{"code":"not_found","message":"Profile not found"}})"},
      {"POST", "/v1/profiles/p1/servers", R"({"name":"v6","address":"[::1]:25565","extra":1})", true, 200,
       "[" + v6 + "]"},
      // Without "name" the entry is named after the key.
      {"POST", "/v1/profiles/p1/servers", R"({"address":"lobby:25565"})", true, 200, "[" + v6 + "," + lobby + "]"},
      {"POST", "/v1/profiles/p1/servers", R"({"name":"x","address":"lobby:99999"})", true, 400,
       R"({"error":{"code":"bad_request","message":"Invalid server port."}})"},
      {"POST", "/v1/profiles/p1/servers", R"({"name":"x"})", true, 422,
       "Failed to deserialize the JSON body into the target type: missing field `address`..."},
      {"POST", "/v1/profiles/p1/servers", R"({"address":"x"})", false, 415,
       "Expected request with `Content-Type: application/json`"},
      {"DELETE", "/v1/profiles/p1/servers/%5B%3A%3A1%5D%3A25565", "", false, 200, "[" + lobby + "]"},
      {"DELETE", "/v1/profiles/nope/servers/lobby", "", false, 404,
       R"({"error":{"code":"not_found","message":"Profile not found"}})"},
      {"GET", "/v1/profiles/p1/servers", "", false, 200, "[" + lobby + "]"},
  };
  for (const auto& s : steps) {
    // Names the step in every failure below. These checks do not stop the loop, so one broken step
    // can make later ones fail too.
    SCOPED_TRACE(s.method + " " + s.path + " " + s.body);
    auto r = api.authed(s.method, s.path, s.json ? kJson : net::Headers{}, s.body);
    EXPECT_EQ(r.status, s.status);
    if (s.answer.ends_with("...")) {
      // Drops the three dots and compares only the beginning, leaving the rest of the parser's
      // message open.
      EXPECT_TRUE(r.body.starts_with(s.answer.substr(0, s.answer.size() - 3))) << r.body;
    } else {
      EXPECT_EQ(r.body, s.answer);
    }
  }
}

}  // namespace
