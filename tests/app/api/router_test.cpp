// Route matching, request readers, the body cap and event streams, over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "tests/support/api_fixture.hpp"

using namespace torv;
using namespace torv::app::api;
using namespace std::chrono_literals;
using torv::testing::ApiFixture;

namespace {

// Handlers that echo their path parameters, query and body stand behind an ApiFixture server, so a
// response text shows which route ran and what its readers decoded. The records below are the
// target types of those readers, for JSON bodies and query strings alike. Requests made with
// `authed` pass the guard, while `send` and `get` go without a token and show what is refused
// before a handler runs. Table building, nested error paths and event framing are checked by
// direct calls with no server. The stream tests add their own routes, because they need producers
// whose timing and closing they control.
struct CommandBody {
  std::string command;
};
TORV_JSON_RECORD(CommandBody, command)

struct LaunchProfileBody {
  // Missing and null both leave the optional empty, so `{}` and
  // `{"world_name":null,"server_address":null}` give the same answer, "-|-".
  std::optional<std::string> world_name;
  std::optional<std::string> server_address;
};
// The order here matters as well as the names: a JSON array fills the members by position, so
// `["w","s:1"]` gives world_name "w" and server_address "s:1".
TORV_JSON_RECORD(LaunchProfileBody, world_name, server_address)

struct SyncWorldQuery {
  std::string instance_id;
};
TORV_JSON_RECORD(SyncWorldQuery, instance_id)

struct Inner {
  std::string name;
};
TORV_JSON_RECORD(Inner, name)
struct Outer {
  std::vector<Inner> items;
  // A failure inside a map value is reported under its key, as in `by_id.x`, while a vector
  // element is reported by index, as in `items[1]`.
  std::map<std::string, Inner> by_id;
};
TORV_JSON_RECORD(Outer, items, by_id)

struct FlagQuery {
  // Only the exact words true and false are accepted; "TRUE", "1", "yes" and an empty value are
  // all refused, and a missing key leaves this empty.
  std::optional<bool> snapshots;
  std::optional<std::uint32_t> limit;
};
TORV_JSON_RECORD(FlagQuery, snapshots, limit)

Response text_of(std::string s) { return Response::text(200, std::move(s)); }

// The set deliberately mixes literal and parameter segments in the same position, such as
// `updates` beside `{project_id}` and `launch` beside `{id}`, so that matching has to choose
// between them.
std::vector<RouteEntry> test_routes() {
  std::vector<RouteEntry> r;
  r.push_back(make_route(Method::Get, "/v1/t/{id}/mods/updates",
                         [](Request& q) -> Reply { return text_of("updates " + q.param("id")); }));
  // There is no DELETE for the literal `updates` path. The 405 expected in the first test depends
  // on that gap, so adding such a route here would break it.
  r.push_back(make_route(Method::Delete, "/v1/t/{id}/mods/{project_id}", [](Request& q) -> Reply {
    return text_of("remove " + q.param("id") + " " + q.param("project_id"));
  }));
  r.push_back(make_route(Method::Get, "/v1/t/{id}/mods/{project_id}", [](Request& q) -> Reply {
    return text_of("mod " + q.param("id") + " " + q.param("project_id"));
  }));
  r.push_back(make_route(Method::Post, "/v1/t/{id}/command", [](Request& q, Json<CommandBody> body) -> Reply {
    return text_of(q.param("id") + ":" + body->command);
  }));
  // An absent body and an empty object must stay distinguishable: the first answers "no body", the
  // second reaches the members and answers "-|-".
  r.push_back(make_route(Method::Post, "/v1/t/launch", [](Request&, OptionalJson<LaunchProfileBody> body) -> Reply {
    if (!body.value) return text_of("no body");
    return text_of(body.value->world_name.value_or("-") + "|" + body.value->server_address.value_or("-"));
  }));
  r.push_back(make_route(Method::Post, "/v1/t/push",
                         [](Request&, Query<SyncWorldQuery> q) -> Reply { return text_of("push " + q->instance_id); }));
  r.push_back(make_route(Method::Get, "/v1/t/flags", [](Request&, Query<FlagQuery> q) -> Reply {
    // Presence is tested before the value, which keeps an explicit false apart from a missing key:
    // `?snapshots=false&limit=5` prints "false 5", no query prints "none none".
    return text_of(fmt::format("{} {}", q->snapshots ? (*q->snapshots ? "true" : "false") : "none",
                               q->limit ? std::to_string(*q->limit) : "none"));
  }));
  r.push_back(make_route(Method::Put, "/v1/t/both/{key}",
                         [](Request& q, Query<SyncWorldQuery> query, Json<CommandBody> body) -> Reply {
                           return text_of(q.param("key") + " " + query->instance_id + " " + body->command);
                         }));
  // No reader is declared, so a sent body stays unread by the handler. The body cap test uses this
  // to see that leftover bytes do no harm.
  r.push_back(make_route(Method::Post, "/v1/t/ignore-body", [](Request&) -> Reply { return Response::no_content(); }));
  r.push_back(make_route(Method::Get, "/v1/t/fail",
                         [](Request&) -> Reply { return api_error_from_message("Profile p1 not found"); }));
  return r;
}

}  // namespace

// A literal segment wins over a parameter before the method is looked at. The path
// `/v1/t/p1/mods/updates` therefore settles on the GET route, and a DELETE there gets 405 instead
// of falling back to `{project_id}`.
TEST(RouteTable, LiteralBeatsParameterWhateverTheMethod) {
  ApiFixture api(test_routes());
  EXPECT_EQ(api.authed("GET", "/v1/t/p1/mods/updates").body, "updates p1");
  EXPECT_EQ(api.authed("GET", "/v1/t/p1/mods/m2").body, "mod p1 m2");
  EXPECT_EQ(api.authed("DELETE", "/v1/t/p1/mods/m2").body, "remove p1 m2");
  // DELETE on the literal path is not a removal of a mod called "updates".
  auto r = api.authed("DELETE", "/v1/t/p1/mods/updates");
  EXPECT_EQ(r.status, 405);
  // Parameters are percent-decoded; a parameter segment is never empty.
  EXPECT_EQ(api.authed("GET", "/v1/t/a%20b/mods/c%2Fd").body, "mod a b c/d");
  // The empty segment between the two slashes cannot bind `{id}`, so no route matches and the
  // answer is 404, not a call with an empty id.
  EXPECT_EQ(api.authed("GET", "/v1/t//mods/x").status, 404);
  // The byte 0xFF is never valid in UTF-8, so decoding the parameter fails. That is a 400 in plain
  // text, unlike the JSON error a failing handler produces.
  r = api.authed("GET", "/v1/t/%FF/mods/x");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8");
  // Handler failures come back as the JSON error.
  r = api.authed("GET", "/v1/t/fail");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":{"code":"not_found","message":"Profile p1 not found"}})");
}

TEST(RouteTable, BuildRefusesDuplicatesOverlapsAndMalformedPatterns) {
  auto h = [](Request&) -> Reply { return Response::no_content(); };
  // Builds a table from bare method and pattern pairs. Every route shares the one handler, so only
  // the patterns and methods can decide the result.
  auto build = [&](std::vector<std::pair<Method, std::string>> specs) {
    std::vector<RouteEntry> routes;
    for (auto& [m, p] : specs) routes.push_back(make_route(m, p, h));
    return RouteTable::build(routes);
  };
  // The same pattern under two methods is fine, and so is a literal beside a parameter, since the
  // literal takes precedence.
  EXPECT_TRUE(build({{Method::Get, "/v1/a/{id}"}, {Method::Post, "/v1/a/{id}"}, {Method::Get, "/v1/a/b"}}));
  EXPECT_FALSE(build({{Method::Get, "/v1/a"}, {Method::Get, "/v1/a"}}));
  // Two names for the parameter in one position are refused even though the methods differ.
  EXPECT_FALSE(build({{Method::Get, "/v1/a/{id}"}, {Method::Delete, "/v1/a/{other}"}}));
  EXPECT_FALSE(build({{Method::Get, "v1/a"}}));
  EXPECT_FALSE(build({{Method::Get, "/v1//a"}}));
  // A parameter has to fill its whole segment; text in front of the brace is refused.
  EXPECT_FALSE(build({{Method::Get, "/v1/a{id}"}}));
  EXPECT_FALSE(build({{Method::Get, "/v1/{id}/{id}"}}));
  // Every registered route builds into one table.
  EXPECT_TRUE(RouteTable::build(registered_routes()));
}

TEST(RequestReaders, JsonBodyRefusalsAndAcceptance) {
  ApiFixture api(test_routes());
  const net::Headers json = {{"Content-Type", "application/json"}};
  struct Case {
    const char* name;
    net::Headers headers;
    std::string body;
    int status;
    std::string text;  // exact answer, or its beginning when ending in "..."
  };
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string fit = "Failed to deserialize the JSON body into the target type: ";
  // Broken syntax gives 400 and well-formed JSON of the wrong shape gives 422. An array with too
  // many elements counts as the former, one with too few as the latter. Unknown members are
  // skipped, as `x` in the first case shows. Columns count from 1: in `{"command":null}` the value
  // ends at column 15, and in `{"command":5}` the digit is at column 12.
  const std::vector<Case> cases = {
      {"object", json, R"({"command":"say hi","x":[1,{"y":null}]})", 200, "r1:say hi"},
      {"array of one", json, R"(["stop"])", 200, "r1:stop"},
      {"json suffix and charset",
       {{"Content-Type", "application/vnd.torv+json; charset=utf-8"}},
       R"({"command":"a"})",
       200,
       "r1:a"},
      {"capitals in the media type", {{"Content-Type", "Application/JSON"}}, R"({"command":"a"})", 200, "r1:a"},
      {"no content type",
       {{"Content-Type", ""}},
       R"({"command":"a"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain",
       {{"Content-Type", "text/plain"}},
       R"({"command":"a"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"json in another type",
       {{"Content-Type", "text/json"}},
       R"({"command":"a"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"empty body", json, "", 400, parse + "..."},
      {"cut short", json, R"({"command":)", 400, parse + "..."},
      {"trailing text", json, R"({"command":"a"} x)", 400, parse + "..."},
      {"two elements", json, R"(["a","b"])", 400, parse + "..."},
      {"duplicate", json, R"({"command":"a","command":"b"})", 422, fit + "duplicate field `command`..."},
      {"missing", json, "{}", 422, fit + "missing field `command`..."},
      {"null member", json, R"({"command":null})", 422,
       fit + "command: invalid type: null, expected a string at line 1 column 15"},
      {"number member", json, R"({"command":5})", 422,
       fit + "command: invalid type: integer `5`, expected a string at line 1 column 12"},
      {"number element", json, R"([5])", 422,
       fit + "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
      {"empty array", json, "[]", 422, fit + "invalid length 0, expected struct CommandBody with 1 element..."},
      {"string", json, R"("a")", 422, fit + "invalid type: string \"a\", expected struct CommandBody..."},
  };
  for (const auto& c : cases) {
    auto r = api.authed("POST", "/v1/t/r1/command", c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(r.body.starts_with(c.text.substr(0, c.text.size() - 3))) << c.name << ": " << r.body;
      // Something has to follow the prefix, so an answer that lost its detail or position fails
      // here even though `starts_with` passes.
      EXPECT_GT(r.body.size(), c.text.size() - 3) << c.name;
    } else {
      EXPECT_EQ(r.body, c.text) << c.name;
    }
    if (c.status != 200) {
      EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8") << c.name;
    }
  }
  // A member's value error names the position in the body.
  auto r = api.authed("POST", "/v1/t/r1/command", json, "{\n \"command\": 5}");
  EXPECT_NE(r.body.find("command: invalid type: integer `5`, expected a string at line 2 column"), std::string::npos)
      << r.body;
  // The guard runs before any body reading.
  EXPECT_EQ(api.send("POST", "/v1/t/r1/command", json, "{}").status, 401);
}

TEST(RequestReaders, MemberPathOfANestedFailure) {
  // Joins path and text with " | ", so a failure at the top level, whose path is empty, shows as a
  // leading " | ".
  auto path_of = [](const char* text) {
    auto r = json::read_text<Outer>(text);
    return r ? std::string("ok") : r.error().path + " | " + r.error().text();
  };
  // The position is that of the offending value: the second `name` holds its `1` at column 32.
  EXPECT_EQ(path_of(R"({"items":[{"name":"a"},{"name":1}],"by_id":{}})"),
            "items[1].name | invalid type: integer `1`, expected a string at line 1 column 32");
  // A missing member is reported where its object closes; the inner `}` is at column 27.
  EXPECT_EQ(path_of(R"({"items":[],"by_id":{"x":{}}})"), "by_id.x | missing field `name` at line 1 column 27");
  EXPECT_EQ(path_of(R"({"items":[]})"), " | missing field `by_id` at line 1 column 12");
  // A repeated key is reported at the end of the key itself, column 30, before its value is read.
  EXPECT_EQ(path_of(R"({"items":[],"by_id":{},"items":[]})"), " | duplicate field `items` at line 1 column 30");
}

TEST(RequestReaders, OptionalBodyQueryAndReadingOrder) {
  ApiFixture api(test_routes());
  const net::Headers json = {{"Content-Type", "application/json"}};
  // Without a Content-Type the body is not read, whatever it holds.
  // (An empty value makes the client leave the header out.)
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", {{"Content-Type", ""}}, "not json at all").body, "no body");
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", {{"Content-Type", ""}}).body, "no body");
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", json, "{}").body, "-|-");
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", json, R"({"world_name":null,"server_address":null})").body, "-|-");
  // An empty array is accepted here because both members are optional, whereas CommandBody refuses
  // it for its required one.
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", json, "[]").body, "-|-");
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", json, R"(["w","s:1"])").body, "w|s:1");
  // A Content-Type that is present but wrong is refused; only a missing one means that there is no
  // body.
  EXPECT_EQ(api.authed("POST", "/v1/t/launch", {{"Content-Type", "text/plain"}}, "{}").status, 415);

  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const std::string q = "Failed to deserialize query string: ";
  for (const auto& c : std::vector<Case>{
           {"", 400, q + "missing field `instance_id`"},
           {"?instance_id=a&instance_id=b", 400, q + "duplicate field `instance_id`"},
           {"?other=1&instance_id=a+b%2Fc", 200, "push a b/c"},
           {"?instance_id=", 200, "push "},
       }) {
    auto r = api.authed("POST", "/v1/t/push" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  // An empty `body` means that the exact text is not compared. Such 400 cases are still held to
  // the common prefix further down.
  for (const auto& c : std::vector<Case>{
           {"", 200, "none none"},
           {"?snapshots=true", 200, "true none"},
           {"?snapshots=false&limit=5&x=y", 200, "false 5"},
           {"?snapshots=TRUE", 400, ""},
           {"?snapshots=1", 400, ""},
           {"?snapshots=yes", 400, ""},
           {"?snapshots=", 400, ""},
           {"?snapshots", 400, ""},
           {"?snapshots=true&snapshots=false", 400, q + "duplicate field `snapshots`"},
           {"?limit=-1", 400, ""},
       }) {
    auto r = api.authed("GET", "/v1/t/flags" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.query;
    }
    if (c.status == 400) {
      EXPECT_TRUE(r.body.starts_with(q)) << c.query << ": " << r.body;
    }
  }
  // Query first, then body; both refusals stop the handler.
  EXPECT_EQ(api.authed("PUT", "/v1/t/both/k?instance_id=i", json, R"({"command":"c"})").body, "k i c");
  // Both parts are bad here: the query lacks instance_id and the media type is wrong. Getting 400
  // and not 415 shows that the query is read first.
  EXPECT_EQ(api.authed("PUT", "/v1/t/both/k", {{"Content-Type", "text/plain"}}, "x").status, 400);
  EXPECT_EQ(api.authed("PUT", "/v1/t/both/k?instance_id=i", {{"Content-Type", "text/plain"}}, "x").status, 415);
}

TEST(RequestReaders, BodiesOverTheCapAreRefusedAndTheConnectionRecovers) {
  ServerOptions options;
  // A small cap keeps the test bodies short. The JSON around the text takes 14 bytes, so 2000
  // characters make 2014 bytes, over the cap, and 1000 make 1014, under it.
  options.max_body_bytes = 1024;
  ApiFixture api(test_routes(), options);
  std::string big = R"({"command":")" + std::string(2000, 'x') + R"("})";
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";
  auto r = api.authed("POST", "/v1/t/r1/command", {{"Content-Type", "application/json"}}, big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, too_large);
  // Chunked, so no length is announced: counted while reading.
  r = api.authed("POST", "/v1/t/r1/command", {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
                 big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, too_large);
  // Just under the cap is read.
  std::string fits = R"({"command":")" + std::string(1000, 'y') + R"("})";
  r = api.authed("POST", "/v1/t/r1/command", {{"Content-Type", "application/json"}}, fits);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "r1:" + std::string(1000, 'y'));
  // Bodies that no handler reads, large or small, and bodies of refused requests do not
  // disturb the next request on the client's connections.
  EXPECT_EQ(api.authed("POST", "/v1/t/ignore-body", {{"Content-Type", "application/json"}}, big).status, 204);
  EXPECT_EQ(api.authed("POST", "/v1/t/ignore-body", {{"Content-Type", "application/json"}}, "{}").status, 204);
  // Without a token the oversized body gets 401, not 413, so the guard decides before the size
  // matters.
  EXPECT_EQ(api.send("POST", "/v1/t/r1/command", {{"Content-Type", "application/json"}}, big).status, 401);
  EXPECT_EQ(api.send("POST", "/nowhere", {{"Content-Type", "application/json"}}, "abc").status, 404);
  // Body bytes left on a reused connection would be taken for the start of the next request, so
  // several plain requests in a row must still be answered correctly.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(api.authed("POST", "/v1/t/r1/command", {{"Content-Type", "application/json"}}, R"(["z"])").body, "r1:z");
}

TEST(EventStreams, FramingKeepAliveAndClientDeparture) {
  EXPECT_EQ(format_sse_event({"one"}), "data: one\n\n");
  // `\n`, `\r\n` and a lone `\r` each count as one line break, so the text splits into four data
  // lines.
  EXPECT_EQ(format_sse_event({"a\nb\r\nc\rd", "log", "7"}),
            "event: log\nid: 7\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  // A line break inside the name is dropped, since it would otherwise start a field of its own.
  // Empty data still yields a `data:` line, because clients do not dispatch an event without one.
  EXPECT_EQ(format_sse_event({"", "bad\nname"}), "event: badname\ndata: \n\n");

  // This flag, `live` and `m` are used by reference from the endless route, so they are declared
  // before `api` and outlive the server.
  std::atomic<bool> closed{false};
  std::shared_ptr<EventStream> live;
  std::mutex m;
  std::vector<RouteEntry> routes;
  // A finite stream: two events, then the end.
  routes.push_back(make_route(Method::Get, "/v1/t/stream", [](Request&) -> Reply {
    auto s = std::make_shared<EventStream>();
    // Queued before the reply goes out, so no keep-alive can come ahead of it however late
    // the producer thread starts.
    s->send({"first"});
    // The thread holds its own shared pointer, which keeps the stream alive after the handler has
    // returned.
    std::thread([s] {
      // Quiet long enough for keep-alive comments, even when a loaded machine holds up the writer.
      std::this_thread::sleep_for(2s);
      s->send({"second\nline", "log"});
      // Closing ends the response, and the plain request below returns only once the whole body
      // has arrived.
      s->close();
    }).detach();
    return Response::event_stream(s, 20ms);
  }));
  // An endless stream whose producer learns when the client goes.
  routes.push_back(make_route(Method::Get, "/v1/t/endless", [&](Request&) -> Reply {
    auto s = std::make_shared<EventStream>();
    // Registered before the stream is handed to the server, so a client that leaves at once is
    // still noticed.
    s->on_close([&] { closed = true; });
    {
      std::lock_guard lock(m);
      live = s;
    }
    s->send({"hello"});
    return Response::event_stream(s, 20ms);
  }));
  ApiFixture api(std::move(routes));

  auto r = api.authed("GET", "/v1/t/stream");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type").value_or(""), "text/event-stream");
  EXPECT_EQ(r.header("cache-control").value_or(""), "no-cache");
  std::string body = r.body;
  ASSERT_TRUE(body.starts_with("data: first\n\n")) << body;
  EXPECT_TRUE(body.ends_with("event: log\ndata: second\ndata: line\n\n")) << body;
  // Cuts out what lies between the two events: "data: first" with its blank line is 13 bytes, and
  // the closing log event is 36. Only keep-alive comments may remain.
  std::string middle = body.substr(13, body.size() - 13 - 36);
  EXPECT_FALSE(middle.empty());
  // Each comment is exactly three bytes, so stepping by three also catches stray bytes and a
  // partial comment at the end.
  for (std::size_t i = 0; i < middle.size(); i += 3) EXPECT_EQ(middle.substr(i, 3), ":\n\n");

  // The guard covers streams too.
  EXPECT_EQ(api.get("/v1/t/stream").status, 401);

  net::HttpRequest req;
  req.url = api.url("/v1/t/endless");
  req.headers = api.auth();
  std::string got;
  // Chunks are collected because an event may arrive split over several; returning false aborts
  // the transfer.
  req.on_data = [&](std::string_view chunk) {
    got += chunk;
    return got.find("data: hello\n\n") == std::string::npos;  // hang up after the first event
  };
  auto res = api.client.send(req);
  EXPECT_FALSE(res);  // aborted by us
  EXPECT_NE(got.find("data: hello\n\n"), std::string::npos);
  // The server notices the departure on its own time, after `send` has returned, so the flag is
  // polled for up to 500 × 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed);
  std::lock_guard lock(m);
  ASSERT_TRUE(live);
  // A closed stream refuses further events by returning false, which tells a producer to stop.
  EXPECT_FALSE(live->send({"late"}));
}

TEST(EventStreams, StoppingTheServerEndsOpenStreams) {
  std::shared_ptr<EventStream> live = std::make_shared<EventStream>();
  std::atomic<bool> closed{false};
  std::atomic<bool> started{false};
  live->on_close([&] { closed = true; });
  std::vector<RouteEntry> routes;
  routes.push_back(make_route(Method::Get, "/v1/t/endless", [live, &started](Request&) -> Reply {
    live->send({"x"});
    // Set inside the handler, so the main thread stops the server only after the request has
    // reached it.
    started = true;
    return Response::event_stream(live, 50ms);
  }));
  ApiFixture api(std::move(routes));
  // The request blocks for as long as the stream is open, so it needs its own thread while the
  // test stops the server.
  std::thread client([&] {
    net::HttpRequest req;
    req.url = api.url("/v1/t/endless");
    req.headers = api.auth();
    req.timeout = 20s;
    (void)api.client.send(req);
  });
  for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(started);
  // Must come before the join: nothing else closes this stream, and the client would otherwise
  // wait for its 20 second timeout.
  api.server->stop();
  client.join();
  EXPECT_TRUE(closed);
}
