// GET and PUT /v1/settings/{key} over loopback, against a migrated database.
#include <gtest/gtest.h>

#include "app/src/commands/registry.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "tests/support/api_fixture.hpp"

using namespace torv;
using torv::testing::ApiFixture;

namespace {

// Throws where a test would use ASSERT_*, because those macros return without a value and so don't
// compile in a function that returns one; gtest reports the exception as a failure of the calling
// test. The migrated connection itself is moved into the Database, since an in-memory database
// belongs to the connection that opened it.
std::shared_ptr<state::Database> migrated_memory_db() {
  auto conn = state::Connection::open_in_memory();
  if (!conn) throw std::runtime_error(conn.error().display());
  if (auto r = state::run_migrations(*conn); !r) throw std::runtime_error(r.error().display());
  return std::make_shared<state::Database>(std::move(*conn));
}

const net::Headers kJson = {{"Content-Type", "application/json"}};

}  // namespace

// The steps run in order against one database, so each answer depends on the writes before it: the
// first GET must find nothing, and later GETs of update_channel expect the "staging" stored by the
// second step.
TEST(SettingsRoutes, ReadWriteAndRefusals) {
  ApiFixture api;
  api.app->db = migrated_memory_db();
  struct Step {
    std::string method;
    std::string path;
    std::string body;  // sent as JSON when not empty
    int status;
    std::string answer;  // exact body, or its beginning when ending in "..."
  };
  // Unknown members such as "other" are ignored, while a wrong type, a duplicate or a missing
  // "value" gives 422 and broken JSON gives 400. Columns count from 1: in {"value":5} the 5 is the
  // tenth character, hence "column 10".
  const std::vector<Step> steps = {
      {"GET", "/v1/settings/update_channel", "", 404,
       R"({"error":{"code":"not_found","message":"setting update_channel not found"}})"},
      {"PUT", "/v1/settings/update_channel", R"({"value":"staging","other":[1]})", 204, ""},
      {"GET", "/v1/settings/update_channel", "", 200, R"({"key":"update_channel","value":"staging"})"},
      {"PUT", "/v1/settings/empty", R"({"value":""})", 204, ""},
      {"GET", "/v1/settings/empty", "", 200, R"({"key":"empty","value":""})"},
      // A percent-encoded key is stored and found in decoded form.
      {"PUT", "/v1/settings/my%20key", R"({"value":"v"})", 204, ""},
      {"GET", "/v1/settings/my%20key", "", 200, R"({"key":"my key","value":"v"})"},
      {"PUT", "/v1/settings/update_channel", R"({"value":5})", 422,
       "Failed to deserialize the JSON body into the target type: value: invalid type: integer `5`, expected a string "
       "at line 1 column 10"},
      {"PUT", "/v1/settings/update_channel", R"({"value":"a","value":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `value`..."},
      {"PUT", "/v1/settings/update_channel", R"({})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `value`..."},
      {"PUT", "/v1/settings/update_channel", R"({"value":)", 400, "Failed to parse the request body as JSON: ..."},
      // The refused writes stored nothing.
      {"GET", "/v1/settings/update_channel", "", 200, R"({"key":"update_channel","value":"staging"})"},
      {"PUT", "/v1/settings/%FF", R"({"value":"x"})", 400, "Invalid URL: ..."},
      {"DELETE", "/v1/settings/x", "", 405, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.method + " " + s.path + " " + s.body);
    // Steps without a body also go without a Content-Type header.
    auto r = api.authed(s.method, s.path, s.body.empty() ? net::Headers{} : kJson, s.body);
    EXPECT_EQ(r.status, s.status);
    // The three dots are cut off before comparing, so "Invalid URL: ..." checks for the beginning
    // "Invalid URL: " and leaves the detail after it open.
    if (s.answer.ends_with("...")) {
      EXPECT_TRUE(r.body.starts_with(s.answer.substr(0, s.answer.size() - 3))) << r.body;
    } else {
      // An empty answer is compared too: the 204 and 405 steps must come back with no body at all.
      EXPECT_EQ(r.body, s.answer);
    }
  }
  // Not JSON: 415, nothing stored.
  auto r = api.authed("PUT", "/v1/settings/t", {{"Content-Type", "text/plain"}}, R"({"value":"x"})");
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(api.authed("GET", "/v1/settings/t").status, 404);
  // Without the token the handler does not run.
  EXPECT_EQ(api.send("PUT", "/v1/settings/t", kJson, R"({"value":"x"})").status, 401);
  // Key t is used by both refused writes and by no other step, so a 404 here shows that neither of
  // them stored it.
  EXPECT_EQ(api.authed("GET", "/v1/settings/t").status, 404);

  // The route and the command share the table.
  EXPECT_EQ(app::commands::invoke_sync(*api.app, "get_setting", R"({"key":"my key"})").value_or("?"), R"("v")");
  // The line above reads through the command what the my%20key PUT stored; this goes the other
  // way, writing by command and reading by route. It is an ASSERT because the GET below means
  // nothing if the write failed.
  ASSERT_TRUE(app::commands::invoke_sync(*api.app, "set_setting", R"({"key":"from_cmd","value":"c"})"));
  EXPECT_EQ(api.authed("GET", "/v1/settings/from_cmd").body, R"({"key":"from_cmd","value":"c"})");
}

TEST(SettingsRoutes, DatabaseFailuresMapByTheirText) {
  ApiFixture api;
  auto conn = state::Connection::open_in_memory();  // no tables
  ASSERT_TRUE(conn);
  // Replaces the fixture's database before the first request, so the read and the write below both
  // reach a connection that lacks the setting table.
  api.app->db = std::make_shared<state::Database>(std::move(*conn));
  auto r = api.authed("GET", "/v1/settings/theme");
  EXPECT_EQ(r.status, 400);
  // The database error's text becomes the message of a 400 answer, in the same JSON shape as the
  // route's own not_found error.
  EXPECT_EQ(r.body, R"({"error":{"code":"bad_request","message":"Database error: no such table: setting"}})");
  r = api.authed("PUT", "/v1/settings/theme", kJson, R"({"value":"x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"bad_request","message":"Database error: no such table: setting"}})");
}
