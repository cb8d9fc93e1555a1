// The stretch from Java to the libraries on its own, as other kinds of launch will run it: with
// their own progress texts and their own status callback.

#include "core/launch/prepare.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/jre/version.hpp"
#include "core/process/process.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"

namespace torv::testing {
namespace {

using launch::GameToPrepare;
using launch::PrepareTexts;

// Supplies a text for each step, all starting with "T: " so that the tests can tell them from the
// launch pipeline's own wording. The `{}` is filled in by the preparation, with the Java major
// version or the game version. The tests hand these texts to `prepare_game` together with a
// callback that records statuses, then compare the events and statuses that come out.
PrepareTexts test_run_texts() {
  PrepareTexts t;
  t.custom_java = "T: own java";
  t.java_found = "T: java {} found";
  t.java_download = "T: java {} needed";
  t.java_ready = "T: java ready";
  t.preflight = "T: checks";
  t.version = "T: version {}";
  t.client = "T: client";
  t.assets = "T: assets";
  t.assets_progress = "T: assets progress";
  t.libraries = "T: libraries";
  t.libraries_progress = "T: libraries progress";
  return t;
}

class PrepareGameTest : public ::testing::Test {
 protected:
  LaunchWorld world;
  std::vector<run::InstanceStatus> statuses;
  // Captures `this` to fill `statuses`. An empty list afterwards means that the preparation never
  // reported a status.
  launch::StatusCallback record = [this](run::InstanceStatus s) { statuses.push_back(s); };

  // Leaves `custom_java` unset, so the runtime is found or downloaded; the custom path test sets
  // it on its copy.
  GameToPrepare game() {
    GameToPrepare g;
    g.mc_version = world.mojang.version_id();
    g.natives_dir = world.state().data_dir / "prepare-test" / "natives";
    return g;
  }
  // The details of the launch-progress events, the download counts left out.
  std::vector<std::string> step_details() {
    std::vector<std::string> out;
    for (const auto& e : world.events().named("launch-progress")) {
      auto p = nlohmann::json::parse(e.payload);
      // Download counts carry a `current` value and their number can vary, so leaving them out
      // gives a list that can be compared exactly.
      if (p.at("current").is_null()) out.push_back(p.at("detail"));
    }
    return out;
  }
};

TEST_F(PrepareGameTest, ReportsTheCallersTextsInOrderAndReadiesEveryFile) {
  auto ctx = app::launch_context(world.state());
  auto ready = launch::prepare_game(ctx, game(), test_run_texts(), record);
  ASSERT_TRUE(ready) << ready.error().display();
  // Worked out with the same function the launcher has for it, so the expected text follows the
  // fake's game version.
  const auto major = std::to_string(jre::required_java_major(world.mojang.version_id()));
  // The data directory starts without a runtime, hence "needed" and "ready" here and not "found".
  // The checks come after Java because they examine the chosen runtime.
  EXPECT_EQ(step_details(), (std::vector<std::string>{"T: java " + major + " needed", "T: java ready", "T: checks",
                                                      "T: version " + world.mojang.version_id(), "T: client",
                                                      "T: assets", "T: libraries"}));
  for (const auto& e : world.events().named("launch-progress")) {
    auto p = nlohmann::json::parse(e.payload);
    // The first comparison skipped the download counts, so this loop covers just those: they must
    // use the caller's wording too.
    if (p.at("current").is_null()) continue;
    EXPECT_EQ(p.at("detail").get<std::string>().rfind("T: ", 0), 0u) << e.payload;
  }
  EXPECT_TRUE(std::filesystem::exists(ready->java_executable));
  EXPECT_TRUE(std::filesystem::exists(ready->client_jar));
  EXPECT_EQ(ready->version.id, world.mojang.version_id());
  EXPECT_FALSE(ready->library_paths.empty());
  for (const auto& lib : ready->library_paths) EXPECT_TRUE(std::filesystem::exists(lib)) << lib;
  // Success reports no status; moving the instance on is left to the caller.
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(world.events().named("launch-error").empty());

  // The runtime is installed now, so a second run finds it instead of downloading it.
  world.events().clear();
  ASSERT_TRUE(launch::prepare_game(ctx, game(), test_run_texts(), record));
  ASSERT_FALSE(step_details().empty());
  EXPECT_EQ(step_details().front(), "T: java " + major + " found");
}

// Each Play builds its launch services afresh; the Java check's kept runs belong to the
// application state, so a second Play of the unchanged runtime starts no `java -version`.
TEST_F(PrepareGameTest, ASecondPlayReusesTheJavaCheckOfTheFirst) {
  int runs = 0;
  // Counts the call and passes it on to the real process runner, so the check still gets a true
  // answer from the runtime.
  auto counting = [&runs](const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
    ++runs;
    return process::run_capture(program, args, timeout);
  };
  for (int play = 0; play < 2; ++play) {
    SCOPED_TRACE(play);
    // Built inside the loop so that nothing kept in the context itself can survive to the second
    // pass.
    auto ctx = app::launch_context(world.state());
    ctx.preflight.java_runner = counting;
    auto ready = launch::prepare_game(ctx, game(), test_run_texts(), record);
    ASSERT_TRUE(ready) << ready.error().display();
  }
  // One run over both passes: the first starts the process and the second takes the kept answer.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(world.events().named("launch-error").empty());
}

TEST_F(PrepareGameTest, MissingCustomJavaFailsBeforeAnyCheckOrDownload) {
  auto ctx = app::launch_context(world.state());
  auto g = game();
  // A path inside the test's own data directory, so it cannot happen to exist on the machine.
  g.custom_java = (world.state().data_dir / "no-such-java").string();
  auto ready = launch::prepare_game(ctx, g, test_run_texts(), record);
  ASSERT_FALSE(ready);
  EXPECT_NE(ready.error().display().find("no-such-java"), std::string::npos) << ready.error().display();
  // The custom path is checked before its progress text is sent, so not even "T: own java"
  // appears.
  EXPECT_TRUE(step_details().empty());
  EXPECT_EQ(world.events().named("launch-error").size(), 1u);
  // No status is reported here, unlike a preflight block, so the caller has to act on the returned
  // error.
  EXPECT_TRUE(statuses.empty());
}

TEST_F(PrepareGameTest, PreflightBlockTellsTheCallerStoppedAndFetchesNothing) {
  auto ctx = app::launch_context(world.state());
  ctx.preflight.volume_query = [](const std::filesystem::path&) -> Result<preflight::VolumeSpace> {
    return preflight::VolumeSpace{1, 1 << 30, 4096};
  };
  auto ready = launch::prepare_game(ctx, game(), test_run_texts(), record);
  ASSERT_FALSE(ready);
  // Exactly one call, so the caller can update its instance from the callback without handling
  // repeats.
  EXPECT_EQ(statuses, std::vector<run::InstanceStatus>{run::InstanceStatus::Stopped});
  auto errors = world.events().named("launch-error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(ready.error().display(), nlohmann::json::parse(errors.front().payload).at("title"));
  ASSERT_FALSE(step_details().empty());
  // The version text would come next; its absence shows that neither the manifest nor any game
  // file was asked for.
  EXPECT_EQ(step_details().back(), "T: checks");
}

}  // namespace
}  // namespace torv::testing
