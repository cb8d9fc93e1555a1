// Fabric, NeoForge and Forge profiles launched end to end: the loader is set up or installed
// from the fake loader services (the installers are the fake installer jar), and the fake game
// is started with the loader's class path and arguments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/api/api_fixture.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"

namespace torv::testing {
namespace {

using nlohmann::json;

class LoaderLaunchTest : public ::testing::Test {
 protected:
  fakes::FakeLoaders loaders;
  LaunchWorld world{[&](app::AppConfig& c) {
    c.hosts.fabric_meta_url = loaders.fabric_meta_url();
    c.hosts.fabric_maven_url = loaders.fabric_maven_url();
    c.hosts.neoforge_maven_url = loaders.neoforge_maven_url();
    c.hosts.forge_promotions_url = loaders.forge_promotions_url();
    c.hosts.forge_maven_url = loaders.forge_maven_url();
    c.hosts.modrinth_api_url = loaders.modrinth_api_url();
  }};
  ApiFixture api{world.app->shared()};

  void SetUp() override {
    if (!java_fixtures()) GTEST_SKIP() << "no JDK: fake game not built";
    world.add_offline_account("Steve");
  }

  // Launches, waits for the end of the run and returns the fake game's record.
  json launch_and_record(const std::string& id) {
    auto res = api.authed("POST", "/v1/profiles/" + id + "/launch");
    EXPECT_EQ(res.status, 200) << res.body;
    if (res.status != 200) return json::value_t::discarded;
    EXPECT_TRUE(LaunchWorld::eventually([&] { return !world.events().named("profile-stopped").empty(); }));
    std::ifstream in(world.game_dir(id) / "client-record.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str(), nullptr, false);
  }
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
  EXPECT_EQ(cp.find(first_lib + ":"), 0u) << cp;
  EXPECT_EQ(rec["library"], "torv-fake-library-1");
  EXPECT_EQ(loader_details(), std::vector<std::string>{"Setting up Fabric loader..."});
  EXPECT_EQ(stored_loader_version(id), loaders.options().fabric_loader_version);
  EXPECT_TRUE(std::filesystem::exists(world.game_dir(id) / "mods"));
}

TEST_F(LoaderLaunchTest, NeoForgeInstallsAndStartsWithTheInstalledProfile) {
  const std::string version = loaders.neoforge_latest();
  ::setenv("TORV_FAKE_INSTALLER_ID", ("neoforge-" + version).c_str(), 1);
  auto id = world.create_profile("Neo", "neoforge");
  auto rec = launch_and_record(id);
  ::unsetenv("TORV_FAKE_INSTALLER_ID");
  ASSERT_FALSE(rec.is_discarded());
  const std::string cp = rec["properties"]["java.class.path"];
  const auto loader_lib = (world.game_dir(id) / "libraries/net/torv/fake/fake-loader/1.0/fake-loader-1.0.jar").string();
  EXPECT_EQ(cp.find(loader_lib + ":"), 0u) << cp;
  EXPECT_TRUE(contains(rec["argv"], "--fakeLoader"));
  EXPECT_TRUE(contains(rec["jvmArgs"], "-Dtorv.fake.loader=true"));
  EXPECT_EQ(loader_details(), (std::vector<std::string>{"Installing NeoForge loader...", "NeoForge loader ready."}));
  EXPECT_EQ(stored_loader_version(id), version);
}

TEST_F(LoaderLaunchTest, ForgeInstallsAndStartsWithTheInstalledProfile) {
  const std::string mc = world.mojang.version_id();
  const std::string full = mc + "-" + loaders.options().forge_recommended;
  ::setenv("TORV_FAKE_INSTALLER_ID", (mc + "-forge-" + loaders.options().forge_recommended).c_str(), 1);
  auto id = world.create_profile("Forge", "forge");
  auto rec = launch_and_record(id);
  ::unsetenv("TORV_FAKE_INSTALLER_ID");
  ASSERT_FALSE(rec.is_discarded());
  const std::string cp = rec["properties"]["java.class.path"];
  const auto loader_lib = (world.game_dir(id) / "libraries/net/torv/fake/fake-loader/1.0/fake-loader-1.0.jar").string();
  EXPECT_EQ(cp.find(loader_lib + ":"), 0u) << cp;
  EXPECT_TRUE(contains(rec["argv"], "--fakeLoader"));
  EXPECT_EQ(loader_details(), (std::vector<std::string>{"Installing Forge loader...", "Forge loader ready."}));
  EXPECT_EQ(stored_loader_version(id), full);
}

}  // namespace
}  // namespace torv::testing
