/*
 * Covers two commands called through the app against a fake platform server: reporting an
 * experience receipt, and asking whether an installed experience has an update. The receipt test
 * reads the server's request log to check the token, the body and the encoded path. The update
 * test installs a revision first, then compares candidate ids with it. Both depend on sign_in()
 * coming before the calls that should succeed.
 */
#include <gtest/gtest.h>

#include "tests/experiences/experiences_support.hpp"

using namespace torv;
using namespace torv::experience_testing;

namespace {
using Receipts = PlatformApp;
}

TEST_F(Receipts, PostedWithTheTokenAndAnsweredByStatus) {
  // Without a session the command fails locally, and the empty request log below shows that
  // nothing was sent.
  EXPECT_EQ(app->call("report_experience_receipt", R"({"experienceId":"exp-1","event":"installed"})"),
            "err:Not signed in to Quillory. Please sign in again.");
  EXPECT_TRUE(platform.server().requests().empty());

  sign_in();
  experiences().add("exp-1", {fakes::FakeRevision{"rev-1", "Demo", "torv-fake-1.0", "fabric", {}, {}}});
  EXPECT_EQ(app->call("report_experience_receipt", R"({"experienceId":"exp-1","event":"installed"})"), "ok:null");
  // The event is free text: it reaches the server unchanged rather than being matched against a
  // fixed list.
  EXPECT_EQ(app->call("report_experience_receipt", R"({"experienceId":"exp-1","event":"Something else"})"), "ok:null");
  ASSERT_EQ(experiences().receipts().size(), 2u);
  EXPECT_EQ(experiences().receipts()[1].event, "Something else");
  auto sent = platform.server().requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"event":"Something else"})");
  EXPECT_EQ(sent.headers["authorization"], "Bearer access-of-user-1");

  EXPECT_EQ(app->call("report_experience_receipt", R"({"experienceId":"exp-gone","event":"launched"})"),
            R"(err:HTTP error: report_experience_receipt (404 Not Found): {"error":"experience not found"})");

  // An id is one path segment, whatever it holds: a web id or a crafted one cannot reach
  // another endpoint with the player's token.
  platform.server().clear_log();
  // The answers are ignored here, because only the paths in the log matter. Clearing the log first
  // makes the indexes 0 to 2 match these three calls.
  app->call("report_experience_receipt", R"({"experienceId":"web:example.com/x","event":"installed"})");
  app->call("report_experience_receipt", R"({"experienceId":"../../auth/torv/token?x=#","event":"installed"})");
  app->call("report_experience_receipt", R"({"experienceId":"..","event":"installed"})");
  auto log = platform.server().requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].raw_path, "/api/torv/experiences/web%3Aexample.com%2Fx/receipts");
  // Slashes, the question mark, the equals sign and the hash are escaped, while dots stay as they
  // are inside a longer segment. An id that is nothing but ".." has its dots escaped too, since a
  // bare ".." segment would be resolved as a step up.
  EXPECT_EQ(log[1].raw_path, "/api/torv/experiences/..%2F..%2Fauth%2Ftorv%2Ftoken%3Fx%3D%23/receipts");
  EXPECT_EQ(log[2].raw_path, "/api/torv/experiences/%2E%2E/receipts");
  for (const auto& r : log) EXPECT_EQ(r.query, "");
}

TEST_F(Receipts, UpdateCheckComparesExactly) {
  sign_in();
  experiences().add("exp-1", {fakes::FakeRevision{"rev-1", "Demo", "torv-fake-1.0", "fabric", {}, {}}});
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-1"})").starts_with("ok:"));
  struct Case {
    std::string id;
    std::string latest;
    std::string answer;
  };
  // Any difference from the installed rev-1 counts as an update, including letter case and a
  // trailing space; there is no notion of newer or older. An experience that is not installed
  // answers false, even for an empty id.
  const Case cases[] = {
      {"exp-1", "rev-1", "ok:false"}, {"exp-1", "REV-1", "ok:true"},     {"exp-1", "rev-1 ", "ok:true"},
      {"exp-1", "rev-2", "ok:true"},  {"exp-none", "rev-1", "ok:false"}, {"exp-none", "", "ok:false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app->call("check_experience_update",
                        R"({"experienceId":")" + c.id + R"(","latestRevisionId":")" + c.latest + "\"}"),
              c.answer)
        << c.id << " " << c.latest;
  // Leaving the revision out is an argument error, not a false answer.
  EXPECT_TRUE(app->call("check_experience_update", R"({"experienceId":"exp-1"})").starts_with("err:invalid args"));
}
