// The platform operations against the loopback fake platform: what goes on the wire for each
// row, how answers and failures turn into results, and the safe forms (encoded ids, no query in
// error texts, no token across origins).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/experiences/catalogue.hpp"
#include "core/library/platform.hpp"
#include "core/parties/platform.hpp"
#include "core/sync/cloud.hpp"
#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::platform_client {
namespace {

// Runs the platform operations through a PlatformContext aimed at a loopback server and checks
// both ends: the request the server logged and the Result the caller got. A table case builds its
// own Platform, which scripts one answer, starts listening and then hands out a context, so the
// log of a case holds that case's request alone. One test walks operations() itself through the
// generic calls instead of the named wrappers. The redirect and send-failure tests set up their
// servers by hand, because they need two servers or a dead one.
constexpr const char* kToken = "tok-123";

// The third field, the realtime address, stays empty: the operations called here go to the API
// base.
PlatformContext context_for(const std::string& base) {
  return PlatformContext{net::HttpClient({"Torv-test", ""}), base, ""};
}

// A fake platform that answers every request of `method` with `reply`.
struct Platform {
  // Owned by the case: the server lives as long as this object, so a context from ctx() is of use
  // only while the Platform exists.
  fakes::FakePlatform fake;
  explicit Platform(const std::string& method, fakes::ScriptedReply reply) {
    // A scripted answer wins over the rows the fake serves itself (experiences, parties, ...).
    fake.script(method, "^/api/torv/.*", std::move(reply));
    // Started only after the script is in place, so no request can meet the fake's own rows first.
    fake.start();
  }
  PlatformContext ctx() const { return context_for(fake.base_url()); }
  // EXPECT does not stop the test, and ASSERT cannot be used in a function that returns a value.
  // An empty log therefore yields a default request, on which the caller's comparisons fail,
  // instead of a front() on an empty container.
  fakes::LoggedRequest only_request() {
    auto log = fake.server().requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? fakes::LoggedRequest{} : log.front();
  }
};

fakes::ScriptedReply json_reply(std::string body, int status = 200) {
  return fakes::ScriptedReply{status, std::move(body), "application/json", {}};
}

// An answer whose body stops short of the length its head announced.
fakes::ScriptedReply cut_reply(int status) {
  auto reply = json_reply(R"({"users":[)", status);
  // The body above is 10 bytes long, so the client is still owed 990 when the answer ends.
  reply.announced_length = 1000;
  return reply;
}

const std::string kMods = R"({"mods":[],"total":0})";
// Leaves out file_size and sha256, which the reader accepts as missing.
const std::string kDownload = R"({"url":"http://s/x.jar","file_name":"x.jar","expires_in":60})";
const std::string kUsers = R"({"users":[{"user_id":"u1","handle":"ann"}]})";

// The named wrappers are tested here, so this also covers how each one turns its arguments into
// ids, query and body. An expected empty query or body means that nothing of the kind was sent.
TEST(PlatformOperations, EachRowSendsItsMethodPathQueryBodyAndBearer) {
  struct Case {
    std::string label;
    std::string method;
    std::string answer;
    std::function<bool(const PlatformContext&)> call;
    std::string raw_path;
    std::string query;
    std::string body;
  };
  // The wrappers return different Result types; reducing each to a bool lets them share one
  // std::function signature.
  auto ok = [](const auto& r) { return r.has_value(); };
  // Absent options leave no trace in the query, and when both are given status comes before limit.
  // In the search text a raw & would begin a new parameter, so it goes out as %26, and the space
  // as %20. An id that is just . or .. gets its dots encoded, but in ../../P2 encoding the slashes
  // is enough: ..%2F..%2FP2 is one segment and no longer a parent step.
  const std::vector<Case> cases = {
      {"list_mods plain", "GET", kMods, [&](auto& c) { return ok(library::list_mods(c, kToken, {}, {})); },
       "/api/torv/mods", "", ""},
      {"list_mods limit", "GET", kMods, [&](auto& c) { return ok(library::list_mods(c, kToken, {}, 20u)); },
       "/api/torv/mods", "limit=20", ""},
      {"list_mods both", "GET", kMods, [&](auto& c) { return ok(library::list_mods(c, kToken, "ready", 20u)); },
       "/api/torv/mods", "status=ready&limit=20", ""},
      {"download no version", "GET", kDownload,
       [&](auto& c) { return ok(library::get_mod_download_url(c, kToken, "g/1", {})); },
       "/api/torv/mods/g%2F1/download", "", ""},
      {"download version 3", "GET", kDownload,
       [&](auto& c) { return ok(library::get_mod_download_url(c, kToken, "g", 3)); }, "/api/torv/mods/g/download",
       "version=3", ""},
      {"download version -1", "GET", kDownload,
       [&](auto& c) { return ok(library::get_mod_download_url(c, kToken, "g", -1)); }, "/api/torv/mods/g/download",
       "version=-1", ""},
      {"search_users", "GET", kUsers, [&](auto& c) { return ok(parties::search_users(c, kToken, "a b&\xC3\xA9")); },
       "/api/torv/users/search", "q=a%20b%26%C3%A9", ""},
      {"release_lease", "DELETE", R"({"released":true})",
       [&](auto& c) { return ok(sync::release_lease(c, kToken, "..", "dev-1")); }, "/api/torv/worlds/%2E%2E/lease", "",
       R"({"device_id":"dev-1"})"},
      {"kick_member", "DELETE", "", [&](auto& c) { return ok(parties::kick_member(c, kToken, "P1", "../../P2")); },
       "/api/torv/parties/P1/members/..%2F..%2FP2", "", ""},
      {"disband_party", "DELETE", "", [&](auto& c) { return ok(parties::disband_party(c, kToken, "\xC3\xA9")); },
       "/api/torv/parties/%C3%A9", "", ""},
      {"leave_party", "POST", "", [&](auto& c) { return ok(parties::leave_party(c, kToken, "a/b")); },
       "/api/torv/parties/a%2Fb/leave", "", ""},
      {"decline_party_invite", "POST", "", [&](auto& c) { return ok(parties::decline_party_invite(c, kToken, ".")); },
       "/api/torv/parties/invites/%2E/decline", "", ""},
      {"report_experience_receipt", "POST", "",
       [&](auto& c) { return ok(experiences::report_experience_receipt(c, kToken, "x1", "installed")); },
       "/api/torv/experiences/x1/receipts", "", R"({"event":"installed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The answer is scripted for the expected method only, so a call that used another method
    // would not get it.
    Platform platform(c.method, json_reply(c.answer));
    EXPECT_TRUE(c.call(platform.ctx()));
    auto req = platform.only_request();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.raw_path, c.raw_path);
    EXPECT_EQ(req.query, c.query);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.headers["authorization"], std::string("Bearer ") + kToken);
    // A request without a body must not announce a content type either.
    if (c.body.empty()) {
      EXPECT_EQ(req.headers.count("content-type"), 0u);
    } else {
      EXPECT_EQ(req.headers["content-type"], "application/json");
    }
  }
}

TEST(PlatformOperations, EveryApiRowSendsItsMethodAndEncodedIdsThroughTheGenericCall) {
  // Ids that would change the path if they went in raw: a separator, a parent step, and UTF-8.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"a/b", "a%2Fb"}, {"..", "%2E%2E"}, {"\xC3\xA9", "%C3%A9"}};
  // Counts the rows that pass the filter, so that an emptied table or a filter that skips too much
  // cannot pass unnoticed.
  int rows = 0;
  for (const auto& op : operations()) {
    // Rows with another target are not sent to the API base, and storage rows have no path to fill
    // in.
    if (op.target != Target::Api) continue;
    SCOPED_TRACE(std::string(op.name));
    ++rows;
    PlatformRequest req{&op, {}, "", std::nullopt};
    std::string expected_path(op.path);
    // Fills the placeholders from left to right. Searching from the start each time works because
    // no encoded id contains {}, so the next match is the next open place.
    for (auto at = expected_path.find("{}"); at != std::string::npos; at = expected_path.find("{}")) {
      // The number of ids collected so far picks the next one, so it has to be read before the
      // push_back. The first placeholder gets a/b, the second .., the third the UTF-8 letter, and
      // a fourth would begin again with a/b.
      const auto& [raw, encoded] = ids[req.ids.size() % ids.size()];
      req.ids.push_back(raw);
      expected_path.replace(at, 2, encoded);
    }
    // The explicit null shows that the body goes out as given: a key with a null value is not
    // dropped.
    if (op.has_body) req.json_body = R"({"k":null})";
    Platform platform(std::string(op.method), json_reply(R"({"any":1})"));
    auto ctx = platform.ctx();
    // Rows without a result go through call_nothing. The others are read as a plain json::Value,
    // so one made-up answer serves them whatever record their wrapper expects.
    bool ok = op.result == ResultKind::Nothing ? call_nothing(ctx, kToken, req).has_value()
                                               : call<json::Value>(ctx, kToken, req).has_value();
    EXPECT_TRUE(ok);
    auto sent = platform.only_request();
    EXPECT_EQ(sent.method, op.method);
    EXPECT_EQ(sent.raw_path, expected_path);
    EXPECT_EQ(sent.body, op.has_body ? R"({"k":null})" : "");
    EXPECT_EQ(sent.headers["authorization"], std::string("Bearer ") + kToken);
  }
  // Adding or removing an API row has to change this number too.
  EXPECT_EQ(rows, 29);
}

// Rows differ in their failure texts: some use the operation's name, others a wording of their
// own. The table holds both, along with the edges of the success range and bodies that break off.
TEST(PlatformOperations, StatusAndParseFailuresCarryTheRowsTexts) {
  struct Case {
    std::string label;
    std::string method;
    fakes::ScriptedReply reply;
    std::function<Result<void>(const PlatformContext&)> call;
    std::string error;  // empty: succeeds
  };
  // Discards the value and keeps the error, so that calls with different results fit the one
  // signature in Case. disband_party already returns Result<void> and needs no wrapping.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return fail(r.error());
    return {};
  };
  auto search = [&](auto& c) { return drop(parties::search_users(c, kToken, "x")); };
  auto disband = [&](auto& c) { return parties::disband_party(c, kToken, "P"); };
  auto download = [&](auto& c) { return drop(library::get_mod_download_url(c, kToken, "g", {})); };
  auto mods = [&](auto& c) { return drop(library::list_mods(c, kToken, {}, {})); };
  // Success runs from 200 to 299, and 300 already fails. 599 has no standard reason phrase, hence
  // the placeholder text. A nothing row succeeds even when its body is cut, while a record row
  // fails in parsing. With a failure status a cut body counts as empty, so the 502 is still
  // reported but the 10 bytes that did arrive are not shown. Own-text rows tell a body that is not
  // valid JSON from one that could not be read to its end.
  const std::vector<Case> cases = {
      {"201 passes", "GET", json_reply(kUsers, 201), search, ""},
      {"299 passes", "GET", json_reply(kUsers, 299), search, ""},
      {"204 on a record row", "GET", json_reply("", 204), search, "search_users parse: "},
      {"204 on a nothing row", "DELETE", json_reply("", 204), disband, ""},
      {"nothing row ignores its body", "DELETE", json_reply("not json"), disband, ""},
      {"300", "DELETE", json_reply("pick", 300), disband, "disband_party (300 Multiple Choices): pick"},
      {"599", "DELETE", json_reply("odd", 599), disband, "disband_party (599 <unknown status code>): odd"},
      {"empty failure body", "DELETE", json_reply("", 500), disband, "disband_party (500 Internal Server Error): "},
      {"own status text", "GET", json_reply("gone", 404), download, "Download API error (404 Not Found): gone"},
      {"own status text of list_mods", "GET", json_reply("no", 401), mods, "Mods API error (401 Unauthorized): no"},
      {"missing expires_in", "GET", json_reply(R"({"url":"u","file_name":"f"})"), download,
       "Failed to parse download response: error decoding response body"},
      {"not json on an own-text row", "GET", json_reply("<html>"), mods,
       "Failed to parse mods response: error decoding response body"},
      {"cut body on an own-text row", "GET", cut_reply(200), mods,
       "Failed to parse mods response: request or response body error"},
      {"cut body on a record row", "GET", cut_reply(200), search, "search_users parse: "},
      {"cut body on a nothing row", "DELETE", cut_reply(200), disband, ""},
      {"cut failure body", "DELETE", cut_reply(502), disband, "disband_party (502 Bad Gateway): "},
      {"duplicate key", "GET", json_reply(R"({"users":[],"users":[]})"), search, "search_users parse: "},
      {"trailing text", "GET", json_reply(kUsers + " x"), search, "search_users parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Platform platform(c.method, c.reply);
    auto r = c.call(platform.ctx());
    // An empty text stands for expected success, so the case ends here, before the checks that
    // require an error.
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // Parse failures carry the same kind as failure statuses; only the text tells them apart.
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Http);
    // Only texts that stop at this marker are open-ended. The own-text parse messages go on after
    // it and are compared whole.
    if (c.error.ends_with("parse: ")) {
      // The reader's own description follows; only that there is one is ours to hold.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
      EXPECT_GT(r.error().message().size(), c.error.size());
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(PlatformOperations, DownloadResponseOptionalFieldsMayBeNullOrMissing) {
  // Covers both forms of absence, file_size as null and sha256 left out, plus an unknown key that
  // has to be ignored.
  Platform platform("GET", json_reply(R"({"url":"u","file_name":"f","file_size":null,"expires_in":5,"extra":1})"));
  auto r = library::get_mod_download_url(platform.ctx(), kToken, "g", {});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->url, "u");
  EXPECT_EQ(r->file_name, "f");
  EXPECT_FALSE(r->file_size.has_value());
  EXPECT_FALSE(r->sha256.has_value());
  EXPECT_EQ(r->expires_in, 5);
}

// Two outcomes have to stay apart: JSON that does not say true is a successful call with the
// answer false, while a body that is not JSON is an error.
TEST(PlatformOperations, ReleaseLeaseIsTrueOnlyForABooleanTrue) {
  struct Case {
    std::string body;
    std::optional<bool> released;  // none: fails with the parse text
  };
  // The text "yes" is not converted to a boolean, and an array is not searched for one. An empty
  // body counts as not JSON, so it fails instead of reading as false.
  const std::vector<Case> cases = {
      {R"({"released":true})", true},
      {R"({"released":false})", false},
      {R"({"released":"yes"})", false},
      {R"({})", false},
      {R"([true])", false},
      {"", std::nullopt},
      {"nope", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Platform platform("DELETE", json_reply(c.body));
    auto r = sync::release_lease(platform.ctx(), kToken, "w", "d");
    // Tests whether a value is expected, not what it is: a case that expects false takes this
    // branch too.
    if (c.released) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, *c.released);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with("release_lease parse: ")) << r.error().message();
    }
  }
}

TEST(PlatformOperations, ARedirectToAnotherPortArrivesWithoutTheToken) {
  // A second server has its own port and is therefore another origin. It is started before the
  // redirect is scripted, because the Location header needs its final address.
  fakes::FakeServer other;
  other.reply("/elsewhere", 200, kUsers);
  other.start();
  fakes::FakePlatform fake;
  fake.server().sequence("GET", "/api/torv/users/search",
                         {fakes::ScriptedReply{302, "", "text/plain", {{"Location", other.url("/elsewhere")}}}});
  fake.start();

  auto r = parties::search_users(context_for(fake.base_url()), kToken, "ann");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Only the second server holds this user list, so one user here means that the redirect was
  // followed.
  ASSERT_EQ(r->users.size(), 1u);
  auto first = fake.server().requests();
  ASSERT_EQ(first.size(), 1u);
  // The first hop must carry the token; otherwise its absence on the second would prove nothing.
  EXPECT_EQ(first[0].headers["authorization"], std::string("Bearer ") + kToken);
  auto followed = other.requests();
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].headers.count("authorization"), 0u);
}

TEST(PlatformOperations, SendFailuresNameTheOperationButNoQuery) {
  // A port nothing listens on: the server is started to learn a free port, then stopped.
  std::string base;
  {
    // The block ends the server's life before the calls below, while base keeps the address it
    // had.
    fakes::FakeServer gone;
    gone.start();
    base = gone.base_url();
    gone.stop();
  }
  auto ctx = context_for(base);
  // The search text travels in the query, so an error that quoted the full URL would show it.
  auto users = parties::search_users(ctx, kToken, "secret-query");
  ASSERT_FALSE(users.has_value());
  EXPECT_TRUE(users.error().message().starts_with("search_users send: ")) << users.error().message();
  EXPECT_EQ(users.error().message().find("secret-query"), std::string::npos) << users.error().message();

  // Repeats the check for a row with its own send text, here with the query version=77.
  auto download = library::get_mod_download_url(ctx, kToken, "g", 77);
  ASSERT_FALSE(download.has_value());
  EXPECT_TRUE(download.error().message().starts_with("Failed to get download URL: ")) << download.error().message();
  EXPECT_EQ(download.error().message().find("version=77"), std::string::npos) << download.error().message();
}

}  // namespace
}  // namespace torv::platform_client
