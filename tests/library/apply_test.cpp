// apply_iteration and POST /v1/iterations/apply against the fake platform.
#include <future>
#include <nlohmann/json.hpp>

#include "core/os/files.hpp"
#include "tests/library/library_fixture.hpp"
#include "tests/support/log_capture.hpp"

using namespace torv;
using library::IterationStatus;
using torv::testing::kJsonHeader;
using torv::testing::LibraryFixture;
namespace fs = std::filesystem;

namespace {

// Runs the same operation in two ways: as a command, whose outcome is text starting with "ok:" or
// "err:", and as an HTTP route, whose outcome is a status and a JSON body. Tests compare both to
// pin down how one failure looks on each side.
struct Apply : LibraryFixture {
  fs::path mods() { return instance_dir / ".minecraft" / "mods"; }
  // The id is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
  std::string apply(const std::string& id) {
    return app->call("apply_iteration", R"({"args":{"iteration_id":")" + id + R"("}})");
  }
  net::HttpResponse apply_route(const std::string& id) {
    return api->authed("POST", "/v1/iterations/apply", kJsonHeader, R"({"iteration_id":")" + id + R"("})");
  }
  // Needs the inst-1 row to exist: a query without a row is an error, and value() cannot be taken
  // from it.
  std::int64_t mod_version() {
    return db([](state::Connection& c) {
             return c.query_one<std::int64_t>("SELECT mod_version FROM instance WHERE id = 'inst-1'");
           })
        .value();
  }
};

}  // namespace

TEST_F(Apply, InstallsTheReadyBuildEverywhere) {
  platform.add_artifact("gen-mymod", 7, "mymod-v7.jar", "seven");
  platform.set_artifact_digests(true);
  add_row("a-1", IterationStatus::Ready, 7);
  fs::create_directories(mods());
  os::write_file_atomically(mods() / "mymod-v6.jar", "six");
  // The plugins folder starts out empty while server/mods holds version 6. Both must end up with
  // version 7, so the copy does not depend on an older JAR being there.
  fs::create_directories(instance_dir / "server" / "plugins");
  fs::create_directories(instance_dir / "server" / "mods");
  os::write_file_atomically(instance_dir / "server" / "mods" / "mymod-v6.jar", "six");

  const std::string jar = (mods() / "mymod-v7.jar").string();
  // The path goes through the JSON library so that characters needing an escape match the
  // command's own output.
  EXPECT_EQ(apply("a-1"), R"(ok:{"instance_id":"inst-1","generation_id":"gen-mymod","new_version":7,"jar_path":)" +
                              nlohmann::json(jar).dump() + "}");
  EXPECT_EQ(os::read_whole_file(jar).value_or(""), "seven");
  EXPECT_FALSE(fs::exists(mods() / "mymod-v6.jar"));
  EXPECT_EQ(os::read_whole_file(instance_dir / "server" / "plugins" / "mymod-v7.jar").value_or(""), "seven");
  EXPECT_EQ(os::read_whole_file(instance_dir / "server" / "mods" / "mymod-v7.jar").value_or(""), "seven");
  EXPECT_FALSE(fs::exists(instance_dir / "server" / "mods" / "mymod-v6.jar"));
  EXPECT_EQ(mod_version(), 7);
  auto r = row("a-1");
  EXPECT_EQ(r->status, IterationStatus::Applied);
  EXPECT_EQ(r->expected_version, 7);
  EXPECT_NE(r->applied_at, std::nullopt);
  // Comparing the whole list also proves that a successful apply sends a single status event.
  EXPECT_EQ(status_events(),
            (std::vector<std::string>{
                R"({"iteration_id":"a-1","instance_id":"inst-1","generation_id":"gen-mymod","status":"applied",)"
                R"("error_message":null,"expected_version":7})"}));
  // Applied once: a second apply is refused.
  EXPECT_EQ(apply("a-1"), "err:Iteration is not ready to apply (status: applied)");
  auto second = apply_route("a-1");
  EXPECT_EQ(second.status, 400);
  // The delimiter j is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_EQ(second.body,
            R"j({"error":{"code":"bad_request","message":"Iteration is not ready to apply (status: applied)"}})j");
}

TEST_F(Apply, RefusalsBeforeAnyDownload) {
  EXPECT_EQ(apply("missing"), "err:Iteration not found");
  auto r = apply_route("missing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":{"code":"not_found","message":"Iteration not found"}})");

  // A registered run of the instance is refused even when the row is not ready.
  add_row("a-pending", IterationStatus::Pending);
  auto run = state().runs->register_run("inst-1", runtime::CancellationToken());
  ASSERT_TRUE(run);
  EXPECT_EQ(apply("a-pending"), "err:Stop the mod before applying the new version");
  EXPECT_EQ(apply_route("a-pending").status, 400);
  // The run has to go before the next checks; while it is registered, its refusal would hide the
  // status error.
  state().runs->remove_run("inst-1");

  // The status check comes before the token.
  sign_out();
  // Signed out and not ready at once: the status error wins. The ready row below passes that check
  // and so reaches the sign-in error.
  EXPECT_EQ(apply("a-pending"), "err:Iteration is not ready to apply (status: pending)");
  add_row("a-ready", IterationStatus::Ready);
  EXPECT_EQ(apply("a-ready"), "err:Not signed in to Quillory. Please sign in again.");
  // Covers all the refusals above: none of them got as far as asking the platform for a download.
  EXPECT_EQ(platform.server().count("/api/torv/mods/gen-mymod/download"), 0u);
}

TEST_F(Apply, FallsBackToTheLatestArtifact) {
  add_row("a-1", IterationStatus::Ready, 9);  // the fake has no version 9: the latest (6) is taken
  // The pattern prints the level and then the message, which is why the expected line below starts
  // with "warning".
  torv::testing::LogCapture logs("%l %v");
  auto out = apply("a-1");
  EXPECT_NE(out.find(R"("new_version":6)"), std::string::npos) << out;
  EXPECT_EQ(logs.count("warning version-specific regenerated JAR lookup failed, falling back to latest artifact: "
                       "HTTP error: Download API error (404 Not Found): {\"error\":\"Artifact not found\"} "
                       "iteration_id=a-1 expected_version=9"),
            1u)
      << logs.text();
  // The row is corrected from the expected 9 to the 6 that was really installed, so it agrees with
  // `new_version` in the answer.
  EXPECT_EQ(row("a-1")->expected_version, 6);

  // Both lookups failing: the combined text, and 404 on the route.
  add_row("a-2", IterationStatus::Ready, 9);
  // Points the row at a generation the fake does not know. The lookup by version and the one for
  // the latest then fail with the same text, which is why `missing` appears twice in the combined
  // error.
  ASSERT_TRUE(db([](state::Connection& c) {
    return c.execute("UPDATE pending_iteration SET generation_id = 'gen-none' WHERE id = 'a-2'");
  }));
  const std::string missing = R"(HTTP error: Download API error (404 Not Found): {"error":"Mod not found"})";
  EXPECT_EQ(apply("a-2"), "err:Failed to get regenerated JAR: " + missing + "; latest fallback failed: " + missing);
  // This second attempt gets the lookup's 404 and not the 400 of a row that is not ready, because
  // the failed command left the status alone.
  EXPECT_EQ(apply_route("a-2").status, 404);
  EXPECT_EQ(row("a-2")->status, IterationStatus::Ready);
}

TEST_F(Apply, DeletedInstanceAndWrongDigestLeaveTheRowReady) {
  platform.add_artifact("gen-mymod", 7, "mymod-v7.jar", "seven");
  // The second flag makes the fake announce digests that do not fit the bytes, so the download
  // fails its check.
  platform.set_artifact_digests(true, true);
  add_row("a-1", IterationStatus::Ready, 7);
  auto out = apply("a-1");
  EXPECT_TRUE(out.starts_with("err:Failed to install new JAR: Failed to download JAR: ")) << out;
  EXPECT_NE(out.find("checksum mismatch"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(mods() / "mymod-v7.jar"));
  EXPECT_EQ(row("a-1")->status, IterationStatus::Ready);
  // File, row and instance version are all as before the attempt, so the same iteration can be
  // applied again, as happens below.
  EXPECT_EQ(mod_version(), 6);

  // The instance row disappears while the platform is asked for the JAR (the iteration row
  // goes with it); the instance folder lookup fails before anything is downloaded.
  platform.set_artifact_digests(false);
  platform.on_download_lookup(
      [&] { (void)db([](state::Connection& c) { return c.execute("DELETE FROM instance WHERE id = 'inst-1'"); }); });
  // The first attempt did ask for this JAR, so without clearing the log the zero count below would
  // fail.
  platform.server().clear_log();
  // The status check had already passed when the row vanished, so the error is that of the later
  // instance query and not "Iteration not found".
  EXPECT_EQ(apply("a-1"), "err:Query returned no rows");
  EXPECT_EQ(platform.server().count("/storage/jars/gen-mymod/mymod-v7.jar"), 0u);
}

TEST_F(Apply, OverlappingAppliesOfOneIterationSucceedOnce) {
  platform.add_artifact("gen-mymod", 7, "mymod-v7.jar", std::string(200000, 'j'));
  add_row("a-1", IterationStatus::Ready, 7);
  auto first = std::async(std::launch::async, [&] { return apply("a-1"); });
  auto second = std::async(std::launch::async, [&] { return apply("a-1"); });
  std::vector<std::string> outs = {first.get(), second.get()};
  // Either call may win, so the results are sorted: "err:" comes before "ok:", which puts the
  // refusal at index 0 whatever the timing.
  std::sort(outs.begin(), outs.end());
  // The loser reports status "applied", so it read the row after the winner had finished. Were
  // both to read "ready" first, both would install and two events would be sent.
  EXPECT_EQ(outs[0], "err:Iteration is not ready to apply (status: applied)");
  EXPECT_TRUE(outs[1].starts_with("ok:")) << outs[1];
  EXPECT_EQ(status_events().size(), 1u);
}
