// Installed experiences played end to end: the experience's profile goes through the launch
// with the fake game, the fake loaders and a fake platform that served the experience.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/profile/store.hpp"
#include "tests/auth/quillory_support.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"

namespace torv::testing {
namespace {

using nlohmann::json;

// Installs experiences from a fake platform and plays them through the app's own commands, with a
// fake game writing down how it was started. SetUp stores a platform account and publishes one
// Fabric and one NeoForge experience; a test then calls install(), which sets the game's mode and
// clears the events, and play(). The outcome is read from the command's reply, the events, the
// profile row and the game's record file. Since stopped() looks only at events still held, they
// must be cleared between two runs of one profile.
class ExperiencePlayTest : public ::testing::Test {
 protected:
  fakes::FakeLoaders loaders;
  fakes::FakePlatform platform;
  // Members are initialised in declaration order, so this flag exists to start the platform before
  // world is built, whose configuration callback asks for base_url(). The comma expression runs
  // start() and yields true.
  bool platform_started = (platform.start(), true);
  LaunchWorld world{[&](app::AppConfig& c) {
    c.hosts.fabric_meta_url = loaders.fabric_meta_url();
    c.hosts.fabric_maven_url = loaders.fabric_maven_url();
    c.hosts.neoforge_maven_url = loaders.neoforge_maven_url();
    c.api_base_url = platform.base_url();
  }};

  void SetUp() override {
    if (!java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built";
    // The expiry lies 3600 s, one hour, ahead, so the account stays valid for the length of a
    // test. It is not a Minecraft account; playing needs one of those as well.
    auto account = quillory_testing::make_account("user-1", quillory_testing::unix_now() + 3600, "rt-1", "Ann");
    ASSERT_TRUE(world.state().db->with(
        [&](state::Connection& c) { return auth::save_quillory_account(c, *world.state().secrets, account); }));
    auto jars = fakes::FakeExperiences::demo_jars();
    // Both experiences carry the same jars and game version, so what differs between their runs
    // comes from the loader.
    platform.experiences().add("exp-fabric",
                               {fakes::FakeRevision{"rev-1", "Fabric", "torv-fake-1.0", "fabric", jars, {}}});
    platform.experiences().add("exp-neo", {fakes::FakeRevision{"rev-1", "Neo", "torv-fake-1.0", "neoforge", jars, {}}});
  }

  // Installs the experience and gives its profile the fake game's mode; returns the profile id.
  std::string install(const std::string& experience_id, const std::string& mode) {
    // Replies are text with a prefix, "ok:" followed by JSON or "err:" followed by a message, so
    // substr(3) leaves just the JSON.
    auto r = world.app->call("install_experience", json{{"experienceId", experience_id}}.dump());
    EXPECT_EQ(r.rfind("ok:", 0), 0u) << r;
    const std::string id = json::parse(r.substr(3)).at("profile_id");
    world.set_overrides(id, {{"env_vars", "TORV_FAKE_MODE=" + mode}});
    world.events().clear();
    return id;
  }
  std::string play(const std::string& experience_id, const json& session = nullptr) {
    return world.app->call("play_experience",
                           json{{"experienceId", experience_id}, {"sessionAddress", session}}.dump());
  }
  // A database error and a missing row both come back as nullopt, so callers that dereference the
  // result rely on the profile being installed.
  std::optional<profile::Profile> profile_row(const std::string& id) {
    auto r = world.state().db->with([&](state::Connection& c) { return profile::get_profile(c, id); });
    return r ? *r : std::nullopt;
  }
  // Matches the whole payload, so an event for another profile does not count.
  bool stopped(const std::string& id) {
    for (const auto& e : world.events().named("profile-stopped"))
      if (e.payload == json{{"profile_id", id}}.dump()) return true;
    return false;
  }
  // Parsing without exceptions turns a missing or half-written file into a discarded value, which
  // callers check before using the record.
  json record(const std::string& id) {
    std::ifstream in(std::filesystem::path(profile_row(id)->game_dir) / "client-record.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str(), nullptr, false);
  }
  std::vector<std::string> named_steps() {
    std::vector<std::string> out;
    for (const auto& e : world.events().named("launch-progress")) {
      auto p = json::parse(e.payload);
      // Counted download events carry a number in "current" and vary with the files fetched.
      // Keeping only those with null leaves the fixed steps, each as "step detail".
      if (p["current"].is_null()) out.push_back(p["step"].get<std::string>() + " " + p["detail"].get<std::string>());
    }
    return out;
  }
  static bool has(const json& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  }
};

TEST_F(ExperiencePlayTest, FabricExperienceRunsWithItsJarsAndJoinsTheServer) {
  world.add_offline_account("Steve");
  auto id = install("exp-fabric", "exit:0");
  // install() overrides only the environment variables, so this setting decides the heap and must
  // appear as -Xmx1536m.
  ASSERT_EQ(world.app->call("set_setting", R"({"key":"allocated_ram_mb","value":"1536"})"), "ok:null");

  // The address has a space on each side; the game must receive it without them.
  EXPECT_EQ(play("exp-fabric", " 127.0.0.1:25570 "), "ok:\"" + id + "\"");
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  auto rec = record(id);
  ASSERT_FALSE(rec.is_discarded());
  const std::string cp = rec["properties"]["java.class.path"];
  const auto first_lib = (world.state().data_dir / "cache" / "libraries" / loaders.fabric_libraries()[0].path).string();
  // Position 0 means the loader's first library leads the class path. The added ":" keeps a longer
  // path with the same beginning from matching.
  EXPECT_EQ(cp.find(first_lib + ":"), 0u) << cp;
  EXPECT_EQ(rec["library"], "torv-fake-library-1");
  EXPECT_TRUE(has(rec["jvmArgs"], "-Xmx1536m")) << rec["jvmArgs"];
  EXPECT_TRUE(has(rec["argv"], "--quickPlayMultiplayer")) << rec["argv"];
  EXPECT_TRUE(has(rec["argv"], "127.0.0.1:25570")) << rec["argv"];
  // Exactly the experience's mods: no Fabric API was added.
  std::vector<std::string> mods;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(profile_row(id)->game_dir) / "mods"))
    mods.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(mods.begin(), mods.end());
  EXPECT_EQ(mods, (std::vector<std::string>{"demo-core.jar", "demo-extras.jar"}));

  // The Java lines depend on the runtime found; the rest is fixed.
  auto steps = named_steps();
  auto java_end = std::find(steps.begin(), steps.end(), "java Java runtime ready.");
  ASSERT_NE(java_end, steps.end());
  // The range stops before java_end, so "java Java runtime ready." is kept while the earlier Java
  // lines go. With two auth lines and one Java line ahead of it, just that one line is erased.
  steps.erase(std::remove_if(steps.begin(), java_end, [](const std::string& s) { return s.starts_with("java "); }),
              java_end);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"auth Checking Minecraft account...", "auth Using offline profile Steve...",
                                      "java Java runtime ready.", "preflight Running system checks...",
                                      "manifest Fetching Minecraft torv-fake-1.0 info...",
                                      "client Downloading Minecraft client...", "assets Downloading game assets...",
                                      "libraries Downloading libraries...", "loader Setting up Fabric loader...",
                                      "launch Starting Minecraft...", "done Minecraft is running!"}));
  EXPECT_TRUE(world.events().named("instance-stopped").empty());
  EXPECT_TRUE(world.events().named("launch-error").empty());
  auto row = profile_row(id);
  EXPECT_EQ(row->status, profile::InstanceStatus::Stopped);
  EXPECT_EQ(row->play_time_secs, 0);
  EXPECT_TRUE(row->last_played_at);
  EXPECT_EQ(row->loader_version, loaders.options().fabric_loader_version);
  auto names = world.analytics_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "game_launched"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "play_clicked"), 0);
}

TEST_F(ExperiencePlayTest, GuardsStopAndAbnormalExit) {
  // Refusals before any launch step: an unknown experience, no account, a bad address.
  EXPECT_EQ(play("exp-unknown"), "err:Install this experience before playing it.");
  ASSERT_EQ(world.events().named("launch-error").size(), 1u);
  // install() also clears the launch-error counted above.
  auto id = install("exp-fabric", "hang");
  EXPECT_EQ(play("exp-fabric"), "err:No Minecraft account. Add one in Accounts.");
  world.events().clear();
  // A port with nothing before the colon. No Minecraft account exists yet, so getting this message
  // shows that the address is checked before the account, and unlike the unknown experience it
  // raises no event.
  EXPECT_EQ(play("exp-fabric", ":25565"), "err:Session address is missing a host");
  EXPECT_TRUE(world.events().events().empty());
  world.add_offline_account("Steve");

  // A run that is stopping (held by hand, no watcher) and one that runs.
  runtime::CancellationToken token;
  // With no watcher to end the run, the stop request leaves this entry in its stopping state for
  // as long as the test needs it.
  auto held = world.state().runs->register_run(id, token);
  world.state().runs->request_run_stop(id);
  EXPECT_EQ(play("exp-fabric"), "err:This world is still shutting down. Wait a moment before launching it again.");
  // Without this the entry would stay and the next play would be refused too.
  world.state().runs->remove_run(id, held);

  EXPECT_EQ(play("exp-fabric"), "ok:\"" + id + "\"");
  // The hanging game cannot end by itself, so this call is sure to find it running.
  EXPECT_EQ(play("exp-fabric"), "err:This world is already running. Stop it first.");
  world.events().clear();
  EXPECT_EQ(world.app->call("stop_instance", json{{"instanceId", id}}.dump()), "ok:null");
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  EXPECT_TRUE(world.events().named("launch-error").empty());
  EXPECT_FALSE(world.state().runs->contains(id));
  EXPECT_EQ(profile_row(id)->status, profile::InstanceStatus::Stopped);

  // A game that exits with 1 is explained in the experience's words.
  world.set_overrides(id, {{"env_vars", "TORV_FAKE_MODE=exit:1"}});
  // The stop above left a profile-stopped event for the same id; if it stayed, the wait below
  // would succeed before this game had ended.
  world.events().clear();
  EXPECT_EQ(play("exp-fabric"), "ok:\"" + id + "\"");
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(id); }));
  auto errors = world.events().named("launch-error");
  ASSERT_EQ(errors.size(), 1u);
  // ordered_json keeps the keys as written here, whereas plain json sorts them, so this comparison
  // fixes the key order of the payload as well as its values.
  EXPECT_EQ(errors[0].payload,
            nlohmann::ordered_json(
                {{"code", "minecraft_exited"},
                 {"title", "Minecraft closed with an error"},
                 {"explanation",
                  "The Minecraft process exited unexpectedly. The verbose launch log may include the Java, graphics, "
                  "or Minecraft error that caused it."},
                 {"remediation", "Check the launch log for the first Java or OpenGL error, then try launching again."},
                 {"remediation_url", nullptr},
                 {"raw", "Minecraft exited with exit code: 1"}})
                .dump());
  bool logged = false;
  for (const auto& e : world.events().named("launch-log"))
    logged =
        logged || e.payload == json{{"line", "[error:minecraft_exited] Minecraft exited with exit code: 1"}}.dump();
  EXPECT_TRUE(logged);
}

TEST_F(ExperiencePlayTest, NeoForgeInstallsVanillaIsRefusedAfterTheDownloads) {
  world.add_offline_account("Steve");
  auto neo = install("exp-neo", "exit:0");
  EXPECT_EQ(play("exp-neo"), "ok:\"" + neo + "\"");
  ASSERT_TRUE(LaunchWorld::eventually([&] { return stopped(neo); }));
  auto rec = record(neo);
  ASSERT_FALSE(rec.is_discarded());
  // An argument that comes with the loader, so its presence shows the installed loader's arguments
  // reached the game.
  EXPECT_TRUE(has(rec["argv"], "--fakeLoader"));
  auto steps = named_steps();
  EXPECT_TRUE(has(json(steps), "loader Installing NeoForge loader..."));
  EXPECT_TRUE(has(json(steps), "loader NeoForge loader ready."));

  auto fabric = install("exp-fabric", "exit:0");
  // Changes the row directly, because the experience was installed with Fabric and the refusal
  // needs a Vanilla one.
  ASSERT_TRUE(world.state().db->with(
      [&](state::Connection& c) { return c.execute("UPDATE profile SET loader = 'vanilla' WHERE id = ?1", fabric); }));
  EXPECT_EQ(play("exp-fabric"), "err:Experiences don't support the Vanilla loader");
  steps = named_steps();
  ASSERT_FALSE(steps.empty());
  // The refusal comes where the loader step would begin: the downloads have been announced, but no
  // loader or launch step follows.
  EXPECT_EQ(steps.back(), "libraries Downloading libraries...");
  ASSERT_EQ(world.events().named("launch-error").size(), 1u);
  // A launch that fails midway must give up its registry entry, or the profile would count as
  // running from then on.
  EXPECT_FALSE(world.state().runs->contains(fabric));
}

}  // namespace
}  // namespace torv::testing
