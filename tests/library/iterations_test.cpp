// Iteration requests, the status poller, listing and resumption against the fake platform.
#include <nlohmann/json.hpp>

#include "tests/library/library_fixture.hpp"
#include "tests/support/log_capture.hpp"

using namespace torv;
using library::IterationStatus;
using torv::testing::kJsonHeader;
using torv::testing::LibraryFixture;
using torv::testing::scripted_clock;

namespace {

struct Iterations : LibraryFixture {
  fakes::ScriptedReply status(bool ready, bool failed, std::optional<std::string> error = std::nullopt) {
    return {200, fakes::FakePlatform::iteration_status_body("x", "gen-mymod", ready, failed, error),
            "application/json"};
  }
  // Plays the platform's answer to an accepted request. The expected version in it is a forecast:
  // the poller may later replace it with the version of the JAR that was built.
  fakes::ScriptedReply iterate_answer(const std::string& id, std::int32_t expected) {
    return {200,
            R"({"generation_id":"gen-mymod","iteration_id":")" + id + R"(","iteration_number":2,"expected_version":)" +
                std::to_string(expected) + "}",
            "application/json"};
  }
  // Runs one poller in the calling test with these timings and clock, and waits for its end.
  void poll(const std::string& id, std::int32_t expected, library::MonotonicNow clock = nullptr,
            const std::string& generation = "gen-mymod") {
    // Works on its own copy of the services, so a clock set here does not carry over to other
    // pollers. A null clock leaves the default one in place.
    auto svc = app::iteration_services(state(), app->shared());
    if (clock) svc.monotonic = std::move(clock);
    ASSERT_TRUE(library::spawn_iteration_poller(svc, {id, "inst-1", generation, expected}));
    // Waiting for the poller to end means that callers can read the row, the events and the log
    // without racing it.
    ASSERT_TRUE(wait_until_idle(id));
  }
  // `extra` is pasted behind the last field, so it must be empty or start with a comma.
  std::string request_body(const std::string& extra = "") {
    return R"({"instance_id":"inst-1","generation_id":"gen-mymod","prior_version":6,"log_tail":"boom")" + extra + "}";
  }
};

}  // namespace

TEST_F(Iterations, RequestStoresRowAndItsPollerFollowsTheBuild) {
  platform.script_iterate_reply(iterate_answer("it-1", 5));
  // Two identical "still building" replies come before the ready one. The event list below has a
  // single "processing" entry, so an unchanged status is not announced again.
  platform.script_iteration_status("it-1", {status(false, false), status(false, false), status(true, false)});
  platform.add_artifact("gen-mymod", 7, "mymod-v7.jar", "seven");
  const std::string args = R"({"args":)" + request_body(R"(,"user_note":"  fix it  ")") + "}";
  ASSERT_EQ(app->call("request_iteration", args), R"(ok:"it-1")");

  auto sent = platform.server().requests();
  // Searched for by path because the poller is already running and may have added requests of its
  // own to the log.
  auto iterate = std::find_if(sent.begin(), sent.end(), [](auto& r) { return r.path.ends_with("/iterate"); });
  ASSERT_NE(iterate, sent.end());
  EXPECT_EQ(iterate->path, "/api/torv/mods/gen-mymod/iterate");
  // The log tail travels as `error_logs`, the note is trimmed of its outer blanks, and the
  // instance id is not sent to the platform.
  EXPECT_EQ(iterate->body, R"({"prior_version":6,"error_logs":"boom","user_note":"fix it"})");

  ASSERT_TRUE(wait_for("it-1", IterationStatus::Ready));
  // A ready row does not yet mean that the poller has ended; waiting for that too makes the event
  // list final before it is compared.
  ASSERT_TRUE(wait_until_idle("it-1"));
  auto r = row("it-1");
  EXPECT_EQ(r->user_note, "fix it");
  EXPECT_EQ(r->crash_summary, std::nullopt);
  EXPECT_EQ(r->prior_version, 6);
  // The platform first announced 5, but the JAR found once the build was ready is version 7, and
  // the row follows the JAR.
  EXPECT_EQ(r->expected_version, 7);
  EXPECT_NE(r->completed_at, std::nullopt);
  EXPECT_EQ(status_events(),
            (std::vector<std::string>{
                R"({"iteration_id":"it-1","instance_id":"inst-1","generation_id":"gen-mymod","status":"processing",)"
                R"("error_message":null,"expected_version":5})",
                R"({"iteration_id":"it-1","instance_id":"inst-1","generation_id":"gen-mymod","status":"ready",)"
                R"("error_message":null,"expected_version":7})"}));

  // The route answers the id as a record and lists the row.
  platform.script_iterate_reply(iterate_answer("it-2", 8));
  // A 404 on the status request is not a final answer, so the poller of it-2 keeps waiting and
  // does not change the row being checked here.
  platform.script_iteration_status("it-2", {fakes::ScriptedReply{404, "nope", "text/plain"}});
  auto posted =
      api->authed("POST", "/v1/iterations", kJsonHeader, request_body(R"(,"crash_summary":{"description":"x"})"));
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, R"({"iteration_id":"it-2"})");
  // The summary is parsed and written out again: just the description was sent, and the stored
  // text has the other three fields as null.
  EXPECT_EQ(row("it-2")->crash_summary, R"({"description":"x","exception":null,"mc_version":null,"timestamp":null})");
  auto listed = api->authed("GET", "/v1/iterations?instance_id=inst-1");
  auto rows = nlohmann::json::parse(listed.body);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(api->authed("GET", "/v1/iterations?instance_id=other").body, "[]");
  // A null instance id means no filter. The prefix is enough to show that a list came back.
  EXPECT_EQ(app->call("list_iterations", R"({"instanceId":null})").substr(0, 4), "ok:[");
}

TEST_F(Iterations, RequestFailures) {
  struct Case {
    std::string what;
    std::optional<fakes::ScriptedReply> reply;
    std::string body;
    int route_status;
    std::string text;
  };
  // A 404 from the platform stays a 404 on the route, while its 500 and an unreadable 200 both
  // become 400. In the last case the platform accepts the request and the failure comes from
  // storing the row, whose instance does not exist.
  const Case cases[] = {
      {"platform 404", fakes::ScriptedReply{404, "Mod not found", "text/plain"}, request_body(), 404,
       "HTTP error: Iterate API error (404 Not Found): Mod not found"},
      {"platform 500", fakes::ScriptedReply{500, "oops", "text/plain"}, request_body(), 400,
       "HTTP error: Iterate API error (500 Internal Server Error): oops"},
      {"answer without id",
       fakes::ScriptedReply{200, R"({"generation_id":"g","iteration_number":1,"expected_version":2})",
                            "application/json"},
       request_body(), 400, "HTTP error: Failed to parse iterate response: error decoding response body"},
      {"unknown instance", iterate_answer("it-9", 7),
       R"({"instance_id":"nope","generation_id":"gen-mymod","prior_version":6,"log_tail":""})", 400,
       "Database error: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    // Scripted once for both calls below, so the command and the route meet the same platform
    // answer.
    platform.script_iterate_reply(c.reply);
    EXPECT_EQ(app->call("request_iteration", R"({"args":)" + c.body + "}"), "err:" + c.text) << c.what;
    auto r = api->authed("POST", "/v1/iterations", kJsonHeader, c.body);
    EXPECT_EQ(r.status, c.route_status) << c.what;
    // Dumping the text adds the quotes and escapes it has inside a JSON body, so the match covers
    // the complete message.
    EXPECT_NE(r.body.find(nlohmann::json(c.text).dump()), std::string::npos) << c.what << ": " << r.body;
  }
  // The row for it-9 could not be stored, and no poller was started for it: one that ran would
  // have no row to update.
  EXPECT_FALSE(state().iterations.pollers->polling("it-9"));
  EXPECT_EQ(platform.iteration_status_requests("gen-mymod", "it-9"), 0u);

  // Signed out: nothing reaches the platform.
  sign_out();
  // The cases above did reach the platform, so their requests must go before the log can be
  // expected to be empty.
  platform.server().clear_log();
  EXPECT_EQ(app->call("request_iteration", R"({"args":)" + request_body() + "}"),
            "err:Not signed in to Quillory. Please sign in again.");
  EXPECT_EQ(api->authed("POST", "/v1/iterations", kJsonHeader, request_body()).status, 400);
  EXPECT_TRUE(platform.server().requests().empty());
  // Bad arguments never reach the operation.
  EXPECT_EQ(app->call("request_iteration", "{}"),
            "err:invalid args `args` for command `request_iteration`: command request_iteration missing required key "
            "args");
  // Parses as JSON but lacks required fields, which the route answers with 422, unlike the 400 of
  // an operation that fails.
  EXPECT_EQ(api->authed("POST", "/v1/iterations", kJsonHeader, R"({"generation_id":"g"})").status, 422);
}

TEST_F(Iterations, PollerOutcomes) {
  struct Case {
    std::string what;
    std::vector<fakes::ScriptedReply> replies;
    bool lookup_works;
    IterationStatus final_status;
    std::optional<std::string> stored_error;
    std::string last_event_tail;
  };
  // When both flags are set, ready wins. A failure without a text leaves the earlier error in the
  // row but sends null in the event, so the two can differ. When ready, the version becomes 6, the
  // fake's latest, if the lookup works; if it fails, the build still counts as ready and keeps the
  // expected 5.
  const Case cases[] = {
      {"ready beats failed",
       {status(true, true)},
       true,
       IterationStatus::Ready,
       std::nullopt,
       R"("status":"ready","error_message":null,"expected_version":6})"},
      {"failed with text",
       {status(false, true, "compile error")},
       true,
       IterationStatus::Failed,
       "compile error",
       R"("status":"failed","error_message":"compile error","expected_version":5})"},
      {"failed without text",
       {status(false, true)},
       true,
       IterationStatus::Failed,
       "earlier",
       R"("status":"failed","error_message":null,"expected_version":5})"},
      {"ready, lookup fails",
       {status(true, false)},
       false,
       IterationStatus::Ready,
       "earlier",
       R"("status":"ready","error_message":null,"expected_version":5})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "p-" + std::to_string(++n);
    add_row(id, IterationStatus::Pending, 5);
    // Plants an older error so that the cases can tell "left alone" from "overwritten".
    ASSERT_TRUE(db([&](state::Connection& conn) {
      return conn.execute("UPDATE pending_iteration SET error_message = 'earlier' WHERE id = ?1", id);
    }));
    // A status update without a text keeps the stored one, so a case that expects no error has to
    // start without one.
    if (c.stored_error == std::nullopt) {
      ASSERT_TRUE(db([&](state::Connection& conn) {
        return conn.execute("UPDATE pending_iteration SET error_message = NULL WHERE id = ?1", id);
      }));
    }
    platform.script_iteration_status(id, c.replies);
    // Events of the previous case must go, since each case expects exactly one: the row moves from
    // pending straight to its end state.
    app->events().clear();
    torv::testing::LogCapture logs("%l %v");
    // The fake has no JAR of "gen-none", so its latest-artifact lookup answers 404.
    poll(id, 5, nullptr, c.lookup_works ? "gen-mymod" : "gen-none");
    auto r = row(id);
    EXPECT_EQ(r->status, c.final_status) << c.what;
    EXPECT_EQ(r->error_message, c.stored_error) << c.what;
    auto events = status_events();
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_TRUE(events.back().ends_with(c.last_event_tail)) << c.what << ": " << events.back();
    const bool warned = logs.text().find("could not resolve ready artifact version: ") != std::string::npos;
    EXPECT_EQ(warned, c.what == "ready, lookup fails") << c.what;
  }
}

TEST_F(Iterations, PollerTimesOutOnlyAfterTheLimit) {
  // 404 throughout: at exactly 9000 s it still asks, after 9001 s it gives up.
  add_row("t-1", IterationStatus::Pending, 5);
  platform.script_iteration_status("t-1", {fakes::ScriptedReply{404, "nope", "text/plain"}});
  // The first reading is the start time and each later one belongs to a cycle. Elapsed 0 and 9000
  // s still lead to a request, 9001 s ends the poller, which makes the two requests counted below.
  poll("t-1", 5, scripted_clock({0, 0, 9000, 9001}));
  EXPECT_EQ(platform.iteration_status_requests("gen-mymod", "t-1"), 2u);
  auto r = row("t-1");
  EXPECT_EQ(r->status, IterationStatus::Failed);
  // The row gets the long text while the event carries the short "Polling timed out", so a change
  // to one does not show up in the other.
  EXPECT_EQ(r->error_message, "Polling timed out before Buildloft completed the build.");
  ASSERT_EQ(status_events().size(), 1u);
  EXPECT_TRUE(
      status_events()[0].ends_with(R"("status":"failed","error_message":"Polling timed out","expected_version":5})"));

  // Signed out throughout: warnings only, then the time-out; nothing is asked.
  sign_out();
  add_row("t-2", IterationStatus::Processing, 5);
  torv::testing::LogCapture logs("%l %v");
  // Start at 0, then cycles at 10 and 20 s that each log a warning, then the limit is passed at
  // 9001. Waiting without a token therefore uses up the same time as waiting for a build.
  poll("t-2", 5, scripted_clock({0, 10, 20, 9001}));
  EXPECT_EQ(logs.count("warning iteration poller: no valid Quillory token; pausing iteration_id=t-2"), 2u);
  EXPECT_EQ(platform.iteration_status_requests("gen-mymod", "t-2"), 0u);
  EXPECT_EQ(row("t-2")->status, IterationStatus::Failed);
}

TEST_F(Iterations, StalledStatusRequestIsAFailedCycle) {
  // With a limit of 1 s against a reply held back for 4 s, the request is given up before the
  // answer arrives.
  state().timings.iteration_request_low_speed = std::chrono::seconds(1);
  add_row("s-1", IterationStatus::Pending, 5);
  fakes::ScriptedReply stalled = status(true, false);
  stalled.delay = std::chrono::milliseconds(4000);
  // The delayed reply says "ready". Had it been accepted, the poller would have ended at once with
  // a single event; the two events below prove that it was dropped and polling went on with the
  // next reply.
  platform.script_iteration_status("s-1", {stalled, status(false, false), status(true, false)});
  torv::testing::LogCapture logs("%l %v");
  poll("s-1", 5);
  EXPECT_EQ(row("s-1")->status, IterationStatus::Ready);
  EXPECT_NE(logs.text().find("warning iteration poller failed: HTTP error: Failed to fetch iteration status: "),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(status_events().size(), 2u);  // processing, then ready
}

TEST_F(Iterations, ResumptionStartsPendingAndProcessingOnce) {
  add_row("r-ready", IterationStatus::Ready);
  add_row("r-proc", IterationStatus::Processing);
  add_row("r-pend", IterationStatus::Pending);
  add_row("r-failed", IterationStatus::Failed);
  // A status of 404 keeps both pollers waiting, so they are still running when resumption is
  // called a second time.
  for (const char* id : {"r-proc", "r-pend"})
    platform.script_iteration_status(id, {fakes::ScriptedReply{404, "later", "text/plain"}});
  // The number is that of pollers started by this call: the pending and the processing row, not
  // the ready or the failed one.
  EXPECT_EQ(app->call("resume_iteration_polls"), "ok:2");
  EXPECT_TRUE(state().iterations.pollers->polling("r-proc"));
  EXPECT_TRUE(state().iterations.pollers->polling("r-pend"));
  EXPECT_FALSE(state().iterations.pollers->polling("r-ready"));
  // Running pollers are not started twice.
  EXPECT_EQ(app->call("resume_iteration_polls"), "ok:0");
  auto r = api->authed("POST", "/v1/iterations/resume");
  // The route answers success without a body, so the count is available from the command but not
  // over HTTP.
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
}
