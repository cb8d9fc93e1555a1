// The launch pipeline up to the game's start: guards, account and profile lookups, world
// folders, Java choice, preflight blocks and the version lookup, on a fresh data directory.

#include "core/launch/pipeline.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/state/settings.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"
#include "tests/profile/nbt_builder.hpp"

namespace torv::testing {
namespace {

using launch::PlayRequest;

// A level.dat holding the level name (gzip-compressed NBT).
void write_level_dat(const std::filesystem::path& dir, const std::string& level_name) {
  std::filesystem::create_directories(dir);
  // Tag type 10 is an NBT compound. The game keeps LevelName inside the compound called Data, and
  // `kEnd` closes that compound.
  write_file(dir / "level.dat",
             nbt::gzip(nbt::root(nbt::tag(10, "Data") + nbt::str_tag("LevelName", level_name) + nbt::kEnd)));
}

// Gives each test a launcher of its own, so profiles, runs and events do not carry over. Tests
// call `app::play_profile` when the ordinary wiring will do, and `launch::play_profile` with their
// own context when a check has to be stubbed.
class PipelineTest : public ::testing::Test {
 protected:
  LaunchWorld world;
};

// A present but empty address is an error, unlike an absent one, which means that no server was
// asked for.
TEST_F(PipelineTest, EmptyServerAddressIsRefusedWithoutAnyWindowEvent) {
  world.add_offline_account();
  auto id = world.create_profile();
  world.events().clear();
  // Throws away the names gathered so far; the comparison below expects nothing but this play's
  // event.
  world.analytics_names();
  auto r = app::play_profile(world.state(), PlayRequest{id, std::nullopt, std::string("")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Server address is required.");
  // Not even a launch-error is sent, so the caller learns of the refusal from the result alone.
  // The click is still counted.
  EXPECT_TRUE(world.events().events().empty());
  EXPECT_EQ(world.analytics_names(), std::vector<std::string>{"play_clicked"});
  EXPECT_FALSE(world.state().runs->contains(id));
}

TEST_F(PipelineTest, RunningOrStoppingProfileIsRefusedBeforeAnyProgress) {
  world.add_offline_account();
  auto id = world.create_profile();
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping);
    world.events().clear();
    // The test plays the part of the earlier launch: it reserves the profile and attaches a run,
    // which the real launch then runs into.
    auto reservation = world.state().runs->reserve_launch(id);
    ASSERT_TRUE(reservation);
    auto handle = reservation->attach(runtime::CancellationToken{}, 1);
    if (stopping) world.state().runs->request_run_stop(id);
    auto r = app::play_profile(world.state(), PlayRequest{id, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), stopping ? run::kStillStoppingMessage : run::kAlreadyRunningMessage);
    EXPECT_TRUE(world.progress_steps().empty());
    EXPECT_EQ(world.events().named("launch-error").size(), 1u);
    // The second pass reserves the same profile again, which would fail with this run still
    // registered.
    world.state().runs->remove_run(id, handle);
  }
}

// At first both the account and the profile are missing, so the text shows which is checked first.
// Adding the account then brings out the profile error.
TEST_F(PipelineTest, AccountIsLookedUpBeforeTheProfile) {
  auto r = app::play_profile(world.state(), PlayRequest{"no-such-profile", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), launch::kNoAccountMessage);
  EXPECT_EQ(world.events().named("launch-error").size(), 1u);
  // The account step is the last one shown, so nothing was looked up for the profile yet.
  EXPECT_EQ(world.progress_details(), std::vector<std::string>{"Checking Minecraft account..."});
  // The window's command runs the same launch.
  EXPECT_EQ(world.app->call("play_profile", R"({"profileId":"no-such-profile","worldName":null})"),
            std::string("err:") + launch::kNoAccountMessage);

  world.add_offline_account();
  r = app::play_profile(world.state(), PlayRequest{"no-such-profile", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Instance not found");
  // A failed launch frees its reservation.
  EXPECT_FALSE(world.state().runs->contains("no-such-profile"));
}

TEST_F(PipelineTest, MissingWorldAndMissingCustomJavaFailWithTheirTexts) {
  world.add_offline_account();
  auto id = world.create_profile();
  // The name is trimmed before the lookup and in the message: "  Lost World " is reported as 'Lost
  // World'.
  auto r = app::play_profile(world.state(), PlayRequest{id, std::string("  Lost World "), {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "World 'Lost World' not found in this profile's saves folder.");

  world.set_overrides(id, {{"java_path", " /nowhere/java "}});
  // A world name of blanks counts as none, so this launch passes the world check and fails at the
  // Java path, which is trimmed as well.
  r = app::play_profile(world.state(), PlayRequest{id, std::string("   "), {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Custom Java not found at /nowhere/java. Fix or clear the Java path in this instance's settings.");
  EXPECT_FALSE(world.state().runs->contains(id));
}

// Tries the folder's exact name, then the name without regard to case, then the level name stored
// in level.dat, also without regard to case.
TEST_F(PipelineTest, WorldFolderResolutionPrefersExactThenCaseThenLevelName) {
  TempDir tmp;
  auto saves = tmp.path() / "saves";
  write_level_dat(saves / "myworld", "Anything");
  write_level_dat(saves / "survival-1", "My Survival");
  std::filesystem::create_directories(saves / "nolevel");  // no level.dat: never chosen
  struct Case {
    const char* name;
    std::optional<std::string> folder;
  } cases[] = {
      {"myworld", "myworld"},        {"MYWORLD", "myworld"},    {"my survival", "survival-1"},
      {"MY SURVIVAL", "survival-1"}, {"nolevel", std::nullopt}, {"survival", std::nullopt},
  };
  // "my survival" matches no folder name and is found through the level name of survival-1.
  // "survival" is only a part of both names and finds nothing, because whole names are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch::resolve_world_folder(saves, c.name), c.folder);
  }
  // An exact name wins over a case-insensitive match that the listing may give first.
  write_level_dat(saves / "MyWorld", "Other");
  // Needs a file system that tells case apart; elsewhere the two spellings would be one folder.
  EXPECT_EQ(launch::resolve_world_folder(saves, "MyWorld"), "MyWorld");
  EXPECT_EQ(launch::resolve_world_folder(saves, "myworld"), "myworld");
  // A profile that was never played may have no saves folder, which counts as not found and not as
  // an error.
  EXPECT_EQ(launch::resolve_world_folder(tmp.path() / "missing", "myworld"), std::nullopt);
}

TEST_F(PipelineTest, PreflightBlockStopsTheLaunchWithTheFirstTitle) {
  world.add_offline_account();
  auto id = world.create_profile();
  // The context is built by hand because `app::play_profile` makes its own and would use the real
  // disk query.
  auto ctx = app::launch_context(world.state());
  ctx.preflight.volume_query = [](const std::filesystem::path&) -> Result<preflight::VolumeSpace> {
    return preflight::VolumeSpace{1, 1 << 30, 4096};
  };
  auto r = launch::play_profile(ctx, PlayRequest{id, {}, {}});
  ASSERT_FALSE(r);
  auto errors = world.events().named("launch-error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(r.error().display(), nlohmann::json::parse(errors.back().payload).at("title"));
  // Preflight is the last step reported, so the launch stopped before looking up the version or
  // fetching game files.
  EXPECT_EQ(world.progress_steps().back(), "preflight");
  EXPECT_EQ(world.progress_details().back(), "Running system checks...");
  EXPECT_FALSE(world.state().runs->contains(id));
}

// The runtime the Java host serves cannot run the game: a runtime that does not start is never
// installed, so the launch stops at the Java step; one too old for the game is stopped by the
// checks with their blocker. No game process starts.
TEST_F(PipelineTest, AServedJavaThatCannotRunTheGameStopsTheLaunch) {
  using Java = fakes::FakeAdoptium::Java;
  struct Case {
    Java java;
    // The last progress step, which tells a runtime refused at its installation ("java") from one
    // that was installed and then refused by the checks ("preflight").
    const char* step;
    const char* error;
    std::chrono::milliseconds java_timeout;  // short only for the runtime that never answers
  } cases[] = {
      {Java::Old, "preflight", "Java runtime is too old for this Minecraft version", std::chrono::seconds(60)},
      {Java::Fails, "java",
       "Java error: The downloaded Java 8 runtime does not start: Error: Could not create the Java Virtual Machine. "
       "(exit code: 1)",
       std::chrono::seconds(60)},
      {Java::Hangs, "java", "Java error: The downloaded Java 8 runtime does not start: no answer to -version in 2s",
       std::chrono::seconds(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    LaunchWorld fresh;  // its own data directory, so the runtime is installed anew
    fresh.add_offline_account();
    // Set before the launch, since the runtime is downloaded during it.
    fresh.adoptium.set_java(c.java);
    auto id = fresh.create_profile();
    auto ctx = app::launch_context(fresh.state());
    // Also bounds the start check of a downloaded runtime: the hanging one gets 2 seconds, and the
    // error text names that same bound.
    ctx.preflight.java_timeout = c.java_timeout;
    auto r = launch::play_profile(ctx, PlayRequest{id, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(fresh.progress_steps().back(), c.step);
    // The fake game would have written this file, so its absence shows that no game was started.
    EXPECT_FALSE(std::filesystem::exists(fresh.game_dir(id) / "client-record.json"));
    EXPECT_FALSE(fresh.state().runs->contains(id));
  }
}

TEST_F(PipelineTest, VersionMissingFromTheManifestIsNamed) {
  world.add_offline_account();
  // Creating a profile does not check the version against the manifest, so the unknown one comes
  // to light at launch.
  auto r = world.app->call("create_profile", R"({"name":"Old","mcVersion":"1.0.0-missing"})");
  ASSERT_EQ(r.rfind("ok:", 0), 0u) << r;
  auto id = nlohmann::json::parse(r.substr(3)).at("id").get<std::string>();
  auto out = app::play_profile(world.state(), PlayRequest{id, {}, {}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "MC version 1.0.0-missing not found");
  auto steps = world.progress_steps();
  // Fatal, because calling `back()` on an empty list is undefined behaviour.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "manifest");
}

}  // namespace
}  // namespace torv::testing
