// Fabric, NeoForge and Forge profiles launched end to end: the loader is set up or installed
// from the fake loader services (the installers are the fake installer jar, each served with what
// it installs), and the fake game is started with the loader's class path and arguments. No
// TORV_FAKE_INSTALLER_* variable is set anywhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/fakes/world.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"
#include "tests/support/api_fixture.hpp"

namespace torv::testing {
namespace {

using nlohmann::json;

// Tests here launch a profile, wait for its profile-stopped event and then judge the run by
// client-record.json, which the fake game leaves in the profile's game directory. LoaderLaunchTest
// points the loader hosts at its own fakes; its tests go from create_profile through
// launch_and_record to checks on class path, progress messages and stored loader version. The last
// test builds its own launcher from exported variables and creates and launches its profiles over
// the local API. Without the Java fixtures the tests are skipped.
bool contains_arg(const json& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

class LoaderLaunchTest : public ::testing::Test {
 protected:
  // Both fakes are declared before `world`, whose lambda asks them for their URLs. Members are
  // built in declaration order and destroyed in reverse, so the fakes also outlive the app that
  // talks to them.
  fakes::FakeLoaders loaders;
  fakes::FakeModrinth catalogue;
  LaunchWorld world{[&](app::AppConfig& c) {
    c.hosts.fabric_meta_url = loaders.fabric_meta_url();
    c.hosts.fabric_maven_url = loaders.fabric_maven_url();
    // LaunchWorld first points this host at the Mojang fake and calls the lambda afterwards, so
    // the value set here is the one that stays.
    c.hosts.neoforge_maven_url = loaders.neoforge_maven_url();
    c.hosts.forge_promotions_url = loaders.forge_promotions_url();
    c.hosts.forge_maven_url = loaders.forge_maven_url();
    c.hosts.modrinth_api_url = catalogue.api_url();
  }};
  ApiFixture api{world.app->shared()};

  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can count on
  // the game jars and the account.
  void SetUp() override {
    if (!java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built";
    world.add_offline_account("Steve");
  }

  // Launches, waits for the end of the run and returns the fake game's record.
  json launch_and_record(const std::string& id) {
    auto res = api.authed("POST", "/v1/profiles/" + id + "/launch");
    // ASSERT_ macros need a function that returns void, so the status gets an EXPECT_ and the
    // early return is written out.
    EXPECT_EQ(res.status, 200) << res.body;
    // A missing or broken record also parses to a discarded value below, as exceptions are turned
    // off, so one is_discarded() check in the caller covers both failures.
    if (res.status != 200) return json::value_t::discarded;
    // Any profile-stopped event ends the wait, so this helper suits one launch per test: a second
    // call would find the first run's event at once.
    EXPECT_TRUE(LaunchWorld::eventually([&] { return !world.events().named("profile-stopped").empty(); }));
    std::ifstream in(world.game_dir(id) / "client-record.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str(), nullptr, false);
  }
  // Gives nullopt both for an unknown id and for a profile whose version is still null. The reply
  // starts with "ok:", which substr(3) cuts off before parsing.
  std::optional<std::string> stored_loader_version(const std::string& id) {
    for (const auto& p : json::parse(world.app->call("list_profiles").substr(3)))
      if (p["id"] == id && !p["loader_version"].is_null()) return p["loader_version"].get<std::string>();
    return std::nullopt;
  }
  std::vector<std::string> loader_details() {
    std::vector<std::string> out;
    for (const auto& e : world.events().named("launch-progress")) {
      auto p = json::parse(e.payload);
      if (p["step"] == "loader") out.push_back(p["detail"]);
    }
    return out;
  }
  static bool contains(const json& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  }
};

TEST_F(LoaderLaunchTest, FabricPutsItsLibrariesFirstAndPinsTheResolvedVersion) {
  auto id = world.create_profile("Fabric", "fabric");
  auto rec = launch_and_record(id);
  ASSERT_FALSE(rec.is_discarded());
  const std::string cp = rec["properties"]["java.class.path"];
  const auto first_lib = (world.state().data_dir / "cache" / "libraries" / loaders.fabric_libraries()[0].path).string();
  // Position 0 together with the ":" proves a whole first entry: "/d/a.jar" matches
  // "/d/a.jar:/d/b.jar" but not "/d/a.jar2:/d/b.jar".
  EXPECT_EQ(cp.find(first_lib + ":"), 0u) << cp;
  EXPECT_EQ(rec["library"], "torv-fake-library-1");
  EXPECT_EQ(loader_details(), std::vector<std::string>{"Setting up Fabric loader..."});
  // create_profile sends no loader version, so the stored one must come from the launch.
  EXPECT_EQ(stored_loader_version(id), loaders.options().fabric_loader_version);
  EXPECT_TRUE(std::filesystem::exists(world.game_dir(id) / "mods"));
}

TEST_F(LoaderLaunchTest, NeoForgeInstallsAndStartsWithTheInstalledProfile) {
  const std::string version = loaders.neoforge_latest();
  auto id = world.create_profile("Neo", "neoforge");
  auto rec = launch_and_record(id);
  ASSERT_FALSE(rec.is_discarded());
  const std::string cp = rec["properties"]["java.class.path"];
  // Unlike Fabric's libraries, which sit in the shared cache, the installed ones are in the
  // profile's own game directory.
  const auto loader_lib = (world.game_dir(id) / "libraries/net/torv/fake/fake-loader/1.0/fake-loader-1.0.jar").string();
  EXPECT_EQ(cp.find(loader_lib + ":"), 0u) << cp;
  EXPECT_TRUE(contains(rec["argv"], "--fakeLoader"));
  EXPECT_TRUE(contains(rec["jvmArgs"], "-Dtorv.fake.loader=true"));
  EXPECT_EQ(loader_details(), (std::vector<std::string>{"Installing NeoForge loader...", "NeoForge loader ready."}));
  EXPECT_EQ(stored_loader_version(id), version);
}

TEST_F(LoaderLaunchTest, ForgeInstallsAndStartsWithTheInstalledProfile) {
  const std::string mc = world.mojang.version_id();
  // Forge's stored version carries the game version in front: game 1.0 with loader 2.3 would give
  // "1.0-2.3". NeoForge's is stored without such a prefix.
  const std::string full = mc + "-" + loaders.options().forge_recommended;
  auto id = world.create_profile("Forge", "forge");
  auto rec = launch_and_record(id);
  ASSERT_FALSE(rec.is_discarded());
  const std::string cp = rec["properties"]["java.class.path"];
  const auto loader_lib = (world.game_dir(id) / "libraries/net/torv/fake/fake-loader/1.0/fake-loader-1.0.jar").string();
  EXPECT_EQ(cp.find(loader_lib + ":"), 0u) << cp;
  EXPECT_TRUE(contains(rec["argv"], "--fakeLoader"));
  EXPECT_EQ(loader_details(), (std::vector<std::string>{"Installing Forge loader...", "Forge loader ready."}));
  EXPECT_EQ(stored_loader_version(id), full);
}

// The set-up a person uses by hand: torv-fakeworld's fakes, and Torv configured from their
// exported variables alone. A profile of every loader kind launches over the local API.
TEST(FakeWorldLaunch, EveryLoaderKindLaunchesFromTheExportedVariablesAlone) {
  if (!java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built";
  // With one of these inherited from the shell, a pass would no longer show that the exported
  // variables are enough.
  for (const char* name : {"TORV_FAKE_INSTALLER_ID", "TORV_FAKE_INSTALLER_MAIN_CLASS", "TORV_FAKE_INSTALLER_INHERITS"})
    ASSERT_EQ(std::getenv(name), nullptr) << name << " is set in the test's environment";
  auto fakes = fakes::start_fake_world();
  std::map<std::string, std::string> exported;
  for (const auto& fake : fakes)
    for (const auto& [k, v] : fake.env) exported[k] = v;
  TestApp launcher([&](app::AppConfig& c) {
    // The whole config is replaced, not amended. The lookup answers from the map alone, so a name
    // that no fake exports counts as unset even if the process environment has it.
    c = app::read_config(
        [&](const char* name) -> std::optional<std::string> {
          auto it = exported.find(name);
          if (it == exported.end()) return std::nullopt;
          return it->second;
        },
        nullptr);
  });
  ApiFixture api{launcher.shared()};
  const net::Headers body = {{"Content-Type", "application/json"}};
  ASSERT_EQ(api.authed("POST", "/v1/auth/minecraft/offline", body, R"({"username":"Steve"})").status, 201);

  struct Case {
    const char* loader;
    bool installs;  // Forge and NeoForge run their installer, which adds its own arguments
  };
  for (const Case c : {Case{"fabric", false}, Case{"neoforge", true}, Case{"forge", true}}) {
    SCOPED_TRACE(c.loader);
    auto created = api.authed("POST", "/v1/profiles", body,
                              json{{"name", c.loader}, {"mc_version", "torv-fake-1.0"}, {"loader", c.loader}}.dump());
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = json::parse(created.body).at("id");
    // The three cases share one launcher whose events are not cleared, so the wait compares
    // counts: the second case already finds the first one's event and needs a further one.
    const std::size_t stopped_before = launcher.events().named("profile-stopped").size();
    auto launched = api.authed("POST", "/v1/profiles/" + id + "/launch");
    ASSERT_EQ(launched.status, 200) << launched.body;
    ASSERT_TRUE(
        LaunchWorld::eventually([&] { return launcher.events().named("profile-stopped").size() > stopped_before; }));
    const std::string game_dir = json::parse(api.authed("GET", "/v1/profiles/" + id).body).at("game_dir");
    std::ifstream in(std::filesystem::path(game_dir) / "client-record.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto rec = json::parse(ss.str(), nullptr, false);
    ASSERT_FALSE(rec.is_discarded()) << "the fake game did not run for " << c.loader;
    EXPECT_EQ(rec["library"], "torv-fake-library-1");
    // Checked in both directions: Fabric must not have the installer's argument, the other two
    // must.
    EXPECT_EQ(contains_arg(rec["argv"], "--fakeLoader"), c.installs);
  }
}

}  // namespace
}  // namespace torv::testing
