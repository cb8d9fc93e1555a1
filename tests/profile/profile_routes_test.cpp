// The profile routes of the local API over loopback: the same operations as the commands,
// with their statuses, bodies and refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/src/commands/registry.hpp"
#include "core/run/registry.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "tests/support/api_fixture.hpp"

namespace fs = std::filesystem;
using namespace torv;
using torv::testing::ApiFixture;
using OJson = nlohmann::ordered_json;

namespace {

// The default headers of call(), which leaves them off again when there is no body.
const net::Headers kJson = {{"Content-Type", "application/json"}};

// Each test gets its own in-memory database and recording event sink, so rows and events counted
// in one test never come from another.
struct ProfileApi : ::testing::Test {
  ApiFixture api;
  runtime::RecordingEventSink sink;

  ProfileApi() {
    auto conn = state::Connection::open_in_memory();
    EXPECT_TRUE(conn);
    EXPECT_TRUE(state::run_migrations(*conn));
    api.app->db = std::make_shared<state::Database>(std::move(*conn));
    api.app->events = &sink;
  }
  // An empty body with the default headers is sent without the JSON content type, which suits
  // plain GET and DELETE requests. To send an empty body that does claim to be JSON, a test has to
  // use api.authed directly, as the duplicate test does.
  net::HttpResponse call(const std::string& method, const std::string& path, const std::string& body = {},
                         net::Headers headers = kJson) {
    return api.authed(method, path, body.empty() && headers == kJson ? net::Headers{} : headers, body);
  }
  // Creates the profile a test starts from. A wrong status is reported but does not stop the test,
  // and each successful call adds one to changes().
  OJson created(const std::string& body) {
    auto r = call("POST", "/v1/profiles", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return OJson::parse(r.body);
  }
  std::size_t changes() const { return sink.named("profiles-changed").size(); }
};

// nlohmann::json sorts its keys and dump() writes no spaces, so the result can be compared byte
// for byte with a reply: code comes before message inside error.
std::string api_error(const std::string& code, const std::string& message) {
  return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

TEST_F(ProfileApi, CreateGetAndListAnswerTheSameJsonAsTheCommands) {
  EXPECT_EQ(call("GET", "/v1/profiles").body, "[]");
  // Name and loader come with stray spaces and capitals to show that both are trimmed and the
  // loader is lower-cased; the unknown x is ignored rather than refused.
  auto p = created(R"({"name":" Route ","mc_version":"1.20.1","loader":" FABRIC ","loader_version":null,"x":1})");
  EXPECT_EQ(p["name"], "Route");
  EXPECT_EQ(p["loader"], "fabric");
  // Pins the number of fields, so a field added to or dropped from the profile JSON has to be
  // matched here.
  EXPECT_EQ(p.size(), 23u);
  const std::string id = p["id"];
  EXPECT_TRUE(fs::is_directory(fs::path(p["game_dir"].get<std::string>())));
  EXPECT_EQ(changes(), 1u);

  auto one = call("GET", "/v1/profiles/" + id);
  EXPECT_EQ(one.status, 200);
  // Ordered JSON objects are equal only when their keys stand in the same order, so this checks
  // the field order as well as the values.
  EXPECT_EQ(OJson::parse(one.body), p);
  auto list = call("GET", "/v1/profiles");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(OJson::parse(list.body), OJson::array({p}));
  auto cmd = app::commands::invoke_sync(*api.app, "list_profiles", "{}");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(*cmd, list.body);
}

TEST_F(ProfileApi, CreateRefusals) {
  struct Case {
    std::string body;
    net::Headers headers;
    int status;
    std::string answer;  // exact, or a beginning when ending in "..."
  };
  // The second case has an empty name too, yet the loader is reported, so the loader is checked
  // before the name. Unparsable JSON gives 400, while well-formed JSON that does not fit the
  // expected fields gives 422.
  const std::vector<Case> cases = {
      {R"({"name":"  ","mc_version":"1.20.1"})", kJson, 400,
       api_error("bad_request", "Instance error: Instance name is required")},
      {R"({"name":"","mc_version":"","loader":"Quilt"})", kJson, 400,
       api_error("bad_request", "Unsupported instance loader: quilt")},
      {R"({"name":"A"})", kJson, 422,
       "Failed to deserialize the JSON body into the target type: missing field `mc_version`..."},
      {R"({"name":"A","name":"B","mc_version":"1"})", kJson, 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `name`..."},
      {R"({"name":"A","mc_version":"1"})",
       {{"Content-Type", "text/plain"}},
       415,
       "Expected request with `Content-Type: application/json`"},
      {R"({"name":)", kJson, 400, "Failed to parse the request body as JSON..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = api.authed("POST", "/v1/profiles", c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.answer.ends_with("...")) {
      // Drops the three dots and compares only the beginning, which leaves the rest of the
      // parser's message open.
      EXPECT_TRUE(r.body.starts_with(c.answer.substr(0, c.answer.size() - 3))) << r.body;
    } else {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  EXPECT_EQ(call("GET", "/v1/profiles").body, "[]");
  EXPECT_EQ(changes(), 0u);
  // Without the token nothing runs.
  EXPECT_EQ(api.send("POST", "/v1/profiles", kJson, R"({"name":"A","mc_version":"1"})").status, 401);
  EXPECT_EQ(call("GET", "/v1/profiles").body, "[]");
}

TEST_F(ProfileApi, GetMapsMissingAndUnreadableRowsDifferentlyFromTheList) {
  auto r = call("GET", "/v1/profiles/nope");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, api_error("not_found", "Profile nope not found"));
  const std::string id = created(R"({"name":"P","mc_version":"1"})")["id"];
  r = call("GET", "/v1/profiles/%20" + id + "%20");  // looked up with the spaces
  EXPECT_EQ(r.status, 404);
  // The id is decoded but not trimmed: each %20 becomes a space next to the one already in the
  // message, hence the double spaces.
  EXPECT_EQ(r.body, api_error("not_found", "Profile  " + id + "  not found"));

  // Writes a negative memory size straight into the row, which the settings route would refuse, so
  // that the row exists but cannot be read as a profile.
  ASSERT_TRUE(api.app->db->with(
      [&](state::Connection& c) { return c.execute("UPDATE profile SET memory_mb = -1 WHERE id = ?1", id); }));
  r = call("GET", "/v1/profiles/" + id);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with(R"({"error":{"code":"internal","message":"Database error: )")) << r.body;
  // One unreadable row fails the whole list, and the database error is answered with 400 here but
  // with 500 for the single profile.
  r = call("GET", "/v1/profiles");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with(R"({"error":{"code":"bad_request","message":"Database error: )")) << r.body;
}

TEST_F(ProfileApi, RenameAndSettings) {
  const std::string id = created(R"({"name":"P","mc_version":"1"})")["id"];
  auto r = call("PATCH", "/v1/profiles/" + id, R"({"name":"  Renamed  "})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(OJson::parse(r.body)["name"], "Renamed");
  r = call("PATCH", "/v1/profiles/nope", R"({"name":"X"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, api_error("not_found", "Instance error: Instance not found"));
  // A blank name for an unknown id answers 400 rather than 404, so the name is checked before the
  // profile is looked up.
  r = call("PATCH", "/v1/profiles/nope", R"({"name":" "})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, api_error("bad_request", "Instance error: Instance name is required"));
  EXPECT_EQ(call("PATCH", "/v1/profiles/" + id, R"({"name":null})").status, 422);

  r = call("PUT", "/v1/profiles/" + id + "/settings", R"({"memory_mb":2048,"window_width":1280,"bogus":1})");
  EXPECT_EQ(r.status, 200);
  auto p = OJson::parse(r.body);
  EXPECT_EQ(p["memory_mb"], 2048);
  EXPECT_EQ(p["window_width"], 1280);
  // One below the lower limit: the body is well formed, so the range check refuses it with 400,
  // unlike the malformed bodies further down, which get 422.
  r = call("PUT", "/v1/profiles/" + id + "/settings", R"({"memory_mb":511})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, api_error("bad_request", "Memory must be between 512 MB and 64 GB."));
  r = call("PUT", "/v1/profiles/" + id + "/settings", R"({"window_height":100})");
  EXPECT_EQ(r.body, api_error("bad_request", "Window size must be between 240 and 15360 pixels."));
  r = call("PUT", "/v1/profiles/nope/settings", "{}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, api_error("not_found", "Instance error: Instance not found"));
  for (const char* bad : {R"({"memory_mb":1024,"memory_mb":2048})", R"({"memory_mb":-1})", R"({"memory_mb":"2048"})"})
    EXPECT_EQ(call("PUT", "/v1/profiles/" + id + "/settings", bad).status, 422) << bad;
  EXPECT_EQ(OJson::parse(call("GET", "/v1/profiles/" + id).body)["memory_mb"], 2048);
  EXPECT_EQ(changes(), 3u);  // create, rename, one good save
}

TEST_F(ProfileApi, DeleteAndItsRefusals) {
  const std::string id = created(R"({"name":"P","mc_version":"1"})")["id"];
  runtime::CancellationToken stop;
  auto h = api.app->runs->register_run(id, stop);
  auto r = call("DELETE", "/v1/profiles/" + id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, api_error("bad_request", "Stop this instance before deleting it."));
  api.app->runs->remove_run(id, h);
  r = call("DELETE", "/v1/profiles/" + id);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(fs::exists(api.app->data_dir / "profiles" / id));
  r = call("DELETE", "/v1/profiles/" + id);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, api_error("not_found", "Instance not found"));
  // One for the create and one for the successful delete; the refused deletes add nothing.
  EXPECT_EQ(changes(), 2u);
}

TEST_F(ProfileApi, DuplicateBodiesAndRefusals) {
  auto src = created(R"({"name":"Src","mc_version":"1"})");
  const std::string path = "/v1/profiles/" + src["id"].get<std::string>() + "/duplicate";
  struct Case {
    net::Headers headers;
    std::string body;
    int status;
    std::string name;  // of the duplicate, on 201
  };
  const std::vector<Case> cases = {
      // An empty value makes the client send no Content-Type at all; the body is then not read.
      {{{"Content-Type", ""}}, "", 201, "Src (copy)"},
      {{{"Content-Type", ""}}, "not json at all", 201, "Src (copy)"},
      {kJson, "{}", 201, "Src (copy)"},
      {kJson, R"({"new_name":null})", 201, "Src (copy)"},
      {kJson, R"({"new_name":"  Test  ","other":1})", 201, "Test"},
      {kJson, "", 400, ""},
      {kJson, R"({"new_name":"a","new_name":"b"})", 422, ""},
      {{{"Content-Type", "text/plain"}}, R"({"new_name":"a"})", 415, ""},
  };
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Goes past call(), which would take the JSON content type off the empty-body case and so test
    // something else.
    auto r = api.authed("POST", path, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 201) {
      ++made;
      EXPECT_EQ(OJson::parse(r.body)["name"], c.name);
    }
  }
  // Five cases succeed, so the list holds six profiles with the source. Copies may share the name
  // "Src (copy)".
  EXPECT_EQ(OJson::parse(call("GET", "/v1/profiles").body).size(), 1 + made);
  const net::Headers no_type = {{"Content-Type", ""}};
  auto r = api.authed("POST", "/v1/profiles/nope/duplicate", no_type);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, api_error("not_found", "Instance not found"));
  // The reservation has to stay alive in this variable, because it holds the id only while it
  // exists. A launch that is still starting already blocks a duplicate.
  auto starting = api.app->runs->reserve_launch(src["id"]);
  r = api.authed("POST", path, no_type);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, api_error("bad_request", "Stop this instance before duplicating it."));
  EXPECT_EQ(changes(), 1 + made);
}

}  // namespace
