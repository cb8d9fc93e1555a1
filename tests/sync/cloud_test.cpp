// The world API against the fake platform: strict records, failure texts, leases.
#include "core/sync/cloud.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "core/sync/cloud.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/progress.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;
using fakes::ScriptedReply;

namespace {

ScriptedReply json_reply(int status, std::string body) {
  return ScriptedReply{status, std::move(body), "application/json"};
}

// Left without its closing brace, so that a case can append last_played_at, lease or unknown keys
// before closing the object itself.
const std::string kWorld =
    R"({"world_id":"w1","display_name":"One","current_version":3,"size_bytes":10,"updated_at":"u")";

}  // namespace

// The answer is decoded as a whole: a bad world fails the call with a parse error instead of being
// left out of the list. Unknown keys, a null lease, a total that does not match the list and
// trailing whitespace are accepted, and a missing last_played_at becomes null.
TEST(CloudWorlds, ListDecodingIsStrict) {
  struct Case {
    std::string body;
    std::string result;  // the entries as JSON, or "parse" for a parse failure
  };
  // The failing cases are a missing updated_at, a current_version of 2147483648 (one above the
  // largest signed 32-bit integer), a fractional size_bytes, a lease without device_label, text
  // after the closing brace, and the key worlds given twice. A lease time that cannot be read is
  // no failure: "junk" becomes 0.
  const std::vector<Case> cases = {
      {R"({"worlds":[],"total":5})", "[]"},
      {R"({"worlds":[)" + kWorld +
           R"(,"lease":null,"extra":{"x":1}}],"total":0,"more":true} )"
           "\n",
       R"([{"world_id":"w1","display_name":"One","current_version":3,"size_bytes":10,"updated_at":"u",)"
       R"("last_played_at":null,"lease":null}])"},
      {R"({"worlds":[)" + kWorld +
           R"(,"last_played_at":"p","lease":{"device_id":"b7","device_label":"L","expires_at":"2030-01-01T00:00:00Z"}}],"total":1})",
       R"([{"world_id":"w1","display_name":"One","current_version":3,"size_bytes":10,"updated_at":"u",)"
       R"("last_played_at":"p","lease":{"device_id":"b7","device_label":"L","expires_at":1893456000,"held_by_self":false}}])"},
      {R"({"worlds":[)" + kWorld + R"(,"lease":{"device_id":"b7","device_label":"L","expires_at":"junk"}}],"total":1})",
       R"([{"world_id":"w1","display_name":"One","current_version":3,"size_bytes":10,"updated_at":"u",)"
       R"("last_played_at":null,"lease":{"device_id":"b7","device_label":"L","expires_at":0,"held_by_self":false}}])"},
      {R"({"worlds":[{"world_id":"w1","display_name":"One","current_version":3,"size_bytes":10}],"total":1})", "parse"},
      {R"({"worlds":[{"world_id":"w1","display_name":"One","current_version":2147483648,"size_bytes":10,"updated_at":"u"}],"total":1})",
       "parse"},
      {R"({"worlds":[{"world_id":"w1","display_name":"One","current_version":1,"size_bytes":1.5,"updated_at":"u"}],"total":1})",
       "parse"},
      {R"({"worlds":[)" + kWorld + R"(,"lease":{"device_id":"b7","expires_at":"x"}}],"total":1})", "parse"},
      {R"({"worlds":[],"total":0} x)", "parse"},
      {R"({"worlds":[],"worlds":[],"total":0})", "parse"},
  };
  SyncFixture f;
  auto ctx = f.services().platform;
  for (const auto& c : cases) {
    f.worlds.script("list_worlds", json_reply(200, c.body));
    auto r = sync::list_cloud_worlds(ctx, f.token);
    if (c.result == "parse") {
      ASSERT_FALSE(r) << c.body;
      EXPECT_TRUE(r.error().display().starts_with("HTTP error: list_worlds parse: ")) << r.error().display();
    } else {
      ASSERT_TRUE(r) << c.body << " " << r.error().display();
      // Comparing the written JSON checks the fields, their order and the nulls in one step.
      // held_by_self is not part of the scripted leases; the decoded entry carries it as false.
      EXPECT_EQ(json::write(*r), c.result);
    }
  }
}

// A failure text starts with the operation's name, followed by the status and body, by "parse" for
// a 200 that is not JSON, or by "send" when no connection can be made.
TEST(CloudWorlds, StatusFailuresNameTheOperation) {
  SyncFixture f;
  auto s = f.services();
  struct Case {
    std::string op;
    // The wrapped calls return different result types; reducing each to an optional error lets one
    // loop check them all.
    std::function<std::optional<CoreError>()> call;
  };
  const std::vector<Case> cases = {
      {"get_world",
       [&]() -> std::optional<CoreError> {
         auto r = sync::get_world(s.platform, f.token, "w1");
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"acquire_lease",
       [&]() -> std::optional<CoreError> {
         auto r = sync::acquire_lease(s.platform, f.token, "w1", "d", "L");
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"commit_world_upload",
       [&]() -> std::optional<CoreError> {
         auto r = sync::commit_world_upload(s.platform, f.token, "w1", 1, "ab", json::Value::object());
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"release_lease",
       [&]() -> std::optional<CoreError> {
         auto r = sync::release_lease(s.platform, f.token, "w1", "d");
         return r ? std::nullopt : std::optional(r.error());
       }},
  };
  for (const auto& c : cases) {
    f.worlds.script(c.op, json_reply(409, R"({"error":"held"})"));
    EXPECT_EQ(c.call()->display(), "HTTP error: " + c.op + R"( (409 Conflict): {"error":"held"})");
    f.worlds.script(c.op, json_reply(500, ""));
    // An empty body still leaves the colon and the space at the end of the text.
    EXPECT_EQ(c.call()->display(), "HTTP error: " + c.op + " (500 Internal Server Error): ");
    f.worlds.script(c.op, json_reply(200, "not json"));
    EXPECT_TRUE(c.call()->display().starts_with("HTTP error: " + c.op + " parse: ")) << c.op;
  }
  // Stopping the server comes last, since the scripted cases above need it to answer.
  f.platform.server().stop();
  auto down = sync::list_worlds(s.platform, f.token);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().display().starts_with("HTTP error: list_worlds send: ")) << down.error().display();
}

// The id is escaped before it goes into the path: each slash becomes %2F and the space %20, while
// the dots stay as they are. With the slashes escaped, the ".." cannot climb to another path.
TEST(CloudWorlds, WorldIdGoesOutAsOneSegment) {
  SyncFixture f;
  auto s = f.services();
  auto r = sync::get_world(s.platform, f.token, "a/../b c");
  // The call is expected to fail; what matters here is the request that the server logged.
  ASSERT_FALSE(r);
  auto log = f.platform.server().requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().raw_path, "/api/torv/worlds/a%2F..%2Fb%20c");
  EXPECT_EQ(log.back().headers["authorization"], "Bearer access-1");
}

// Runs one world row through granted and refused answers, checking both the returned outcome and
// the stored lease. A grant stores empty device fields with held_by_self true, even when the
// answer also names a holder. A refusal stores the holder, with placeholder names and expiry 0
// when the answer gives none.
TEST(Leases, AcquireRecordsEveryAnswer) {
  struct Case {
    std::string answer;
    std::string outcome;
    sync::LeaseStatus row;
  };
  // The time the fixture's clock is expected to show. A grant with a missing or unreadable
  // expires_at lasts 600 seconds from it, hence the 1800000600 in the expected outcomes.
  const std::int64_t now = 1'800'000'000;
  // In a refusal the top-level expires_at is dropped and the holder's own is used: 00:10 on
  // 2030-01-01 is 1893456000 + 600 = 1893456600.
  const std::vector<Case> cases = {
      {R"({"acquired":true,"expires_at":"2030-01-01T00:00:00Z","held_by":{"device_id":"x","device_label":"y","expires_at":"z"}})",
       R"({"acquired":true,"expires_at":1893456000,"holder":null})",
       {"", "", 1893456000, true}},
      {R"({"acquired":true})", R"({"acquired":true,"expires_at":1800000600,"holder":null})", {"", "", now + 600, true}},
      {R"({"acquired":true,"expires_at":"soon"})",
       R"({"acquired":true,"expires_at":1800000600,"holder":null})",
       {"", "", now + 600, true}},
      {R"({"acquired":false,"expires_at":"2030-01-01T00:00:00Z","held_by":{"device_id":"b7","device_label":"Laptop","expires_at":"2030-01-01T00:10:00Z"}})",
       R"({"acquired":false,"expires_at":null,"holder":{"device_id":"b7","device_label":"Laptop","expires_at":1893456600,"held_by_self":false}})",
       {"b7", "Laptop", 1893456600, false}},
      {R"({"acquired":false})",
       R"({"acquired":false,"expires_at":null,"holder":{"device_id":"unknown","device_label":"Another device","expires_at":0,"held_by_self":false}})",
       {"unknown", "Another device", 0, false}},
      {R"({"acquired":false,"held_by":{"device_id":"b7","device_label":"L","expires_at":"bad"}})",
       R"({"acquired":false,"expires_at":null,"holder":{"device_id":"b7","device_label":"L","expires_at":0,"held_by_self":false}})",
       {"b7", "L", 0, false}},
  };
  SyncFixture f;
  f.add_instance("i1");
  // The lease row refers to a world row by foreign key, so w1 has to exist before a lease can be
  // stored.
  f.add_world_row("w1", "i1");
  auto s = f.services();
  for (const auto& c : cases) {
    f.worlds.script("acquire_lease", json_reply(200, c.answer));
    auto r = sync::acquire_and_store_lease(s, "w1", "me", "Mine", f.token);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(json::write(*r), c.outcome);
    // The outer dereference opens the result of the database call, the inner one the optional row.
    // The cases share w1, so each must replace what the one before it stored.
    EXPECT_EQ(**f.sql([](state::Connection& conn) { return sync::get_world_lease(conn, "w1"); }), c.row) << c.answer;
  }
  // The lifetime asked for is the same 600 seconds that the fallback expiry adds.
  EXPECT_EQ(*f.worlds.last_body("acquire_lease"), R"({"device_id":"me","device_label":"Mine","ttl_seconds":600})");

  // A refused call leaves the row; a take-over answered "not acquired" still counts as granted.
  f.worlds.script("acquire_lease", json_reply(409, "busy"));
  EXPECT_EQ(sync::acquire_and_store_lease(s, "w1", "me", "Mine", f.token).error().display(),
            "HTTP error: acquire_lease (409 Conflict): busy");
  // b7 is the holder from the last entry of cases, so this check depends on the order of that
  // table.
  EXPECT_EQ((*f.sql([](state::Connection& conn) { return sync::get_world_lease(conn, "w1"); }))->device_id, "b7");
  f.worlds.script("take_over_lease", json_reply(200, R"({"acquired":false})"));
  // With no expires_at in the answer, the expiry is again the clock's 1800000000 plus 600.
  EXPECT_EQ(json::write(*sync::take_over_and_store_lease(s, "w1", "me", "Mine", f.token)),
            R"({"acquired":true,"expires_at":1800000600,"holder":null})");

  // Granted by the platform, but the world is unknown here: the row cannot be written.
  f.worlds.script("acquire_lease", json_reply(200, R"({"acquired":true})"));
  // The error comes from the database and not from HTTP: the platform's grant was accepted, and
  // storing it failed because no world row has the id "ghost".
  auto orphan = sync::acquire_and_store_lease(s, "ghost", "me", "Mine", f.token);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");

  // A clock before 1970 gives the fallback expiry 600.
  f.clock = runtime::FixedClock::at_unix(-5);
  // Plain addition would give -5 + 600 = 595, so a time before 1970 counts as 0. The scripted
  // grant without an expiry is still in force from the step above.
  EXPECT_EQ(sync::acquire_and_store_lease(s, "w1", "me", "Mine", f.token)->expires_at, 600);
}

// Releasing is lenient about the content of the answer but not about its syntax. A missing
// released, one that is not a boolean, or a body that is not an object reads as false, and the row
// still goes. An empty body is not JSON, so the call fails and the row is kept.
TEST(Leases, ReleaseRemovesTheRowAfterAnyAcceptedAnswer) {
  struct Case {
    std::string answer;
    std::optional<bool> released;  // none: the call fails and the row stays
  };
  SyncFixture f;
  f.add_instance("i1");
  f.add_world_row("w1", "i1");
  auto s = f.services();
  for (const auto& c : std::vector<Case>{{R"({"released":true})", true},
                                         {R"({"released":false})", false},
                                         {"{}", false},
                                         {R"({"released":"yes"})", false},
                                         {"true", false},
                                         {"", std::nullopt}}) {
    // The row names another device: this device's id is sent all the same.
    ASSERT_TRUE(f.sql([](state::Connection& conn) {
      // Stored again in each round, because a round that succeeds removes the row.
      return sync::upsert_world_lease(conn, "w1", sync::LeaseStatus{"other", "Other", 5, false});
    }));
    f.worlds.script("release_lease", json_reply(200, c.answer));
    auto r = sync::release_and_clear_lease(s, "w1", "me", f.token);
    auto row = *f.sql([](state::Connection& conn) { return sync::get_world_lease(conn, "w1"); });
    if (c.released) {
      ASSERT_TRUE(r) << c.answer;
      // The return value passes on what the platform said; false does not keep the local row from
      // being removed.
      EXPECT_EQ(*r, *c.released) << c.answer;
      EXPECT_FALSE(row) << c.answer;
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().display().starts_with("HTTP error: release_lease parse: ")) << r.error().display();
      EXPECT_TRUE(row);
    }
    EXPECT_EQ(*f.worlds.last_body("release_lease"), R"({"device_id":"me"})");
  }
}

// The payload is compared as exact text, which pins the key names, their order and the null
// written when no message is given.
TEST(SyncEvents, ProgressPayloadKeysAndPhaseNames) {
  runtime::RecordingEventSink events;
  sync::report_sync_progress({}, "w", sync::SyncPhase::Zipping, 0, 0);  // no callback: nothing
  auto emit = sync::make_world_sync_progress_emitter(events);
  sync::report_sync_progress(emit, "w", sync::SyncPhase::FetchingManifest, 0, 0);
  sync::report_sync_progress(emit, "w", sync::SyncPhase::Complete, 5, 5, std::string("No changes since last push"));
  auto got = events.named("world-sync-progress");
  // Two events for three reports: the first report had an empty callback and must neither crash
  // nor reach the sink.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload,
            R"({"world_id":"w","phase":"fetching_manifest","bytes_done":0,"bytes_total":0,"message":null})");
  EXPECT_EQ(
      got[1].payload,
      R"({"world_id":"w","phase":"complete","bytes_done":5,"bytes_total":5,"message":"No changes since last push"})");
  std::vector<std::string> phases;
  // Lists the phases in the order of the expected names below, so a new phase needs an entry in
  // both lists.
  for (auto p : {sync::SyncPhase::Zipping, sync::SyncPhase::Uploading, sync::SyncPhase::Committing,
                 sync::SyncPhase::FetchingManifest, sync::SyncPhase::Downloading, sync::SyncPhase::Unzipping,
                 sync::SyncPhase::Complete, sync::SyncPhase::Error})
    phases.push_back(json::write(p));
  EXPECT_EQ(phases,
            (std::vector<std::string>{R"("zipping")", R"("uploading")", R"("committing")", R"("fetching_manifest")",
                                      R"("downloading")", R"("unzipping")", R"("complete")", R"("error")"}));
}
