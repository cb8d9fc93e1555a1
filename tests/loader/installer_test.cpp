// The run of the official installers that NeoForge and Forge share, as the launch makes it.

#include <gtest/gtest.h>

#include <functional>

#include "core/loader/forge.hpp"
#include "core/loader/neoforge.hpp"
#include "tests/loader/fixture.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/scoped_env.hpp"

using namespace torv;
using namespace torv::loader;
using namespace torv::loader_test;

namespace {

struct LoaderInstaller : LoaderFixture {};

// The player's shell hands down a _JAVA_OPTIONS that the game's launch removes and that the VM
// refuses to start under. The installer runs with the game's Java as the game is run, so it
// installs the loader where the game itself would start.
TEST_F(LoaderInstaller, RunsUnderAForeignJavaOptionsAsTheGameDoes) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  using Install = std::function<Result<std::string>(const fs::path& game)>;
  struct Case {
    const char* loader;
    Install install;
  };
  const Case cases[] = {
      {"NeoForge",
       [&](const fs::path& game) -> Result<std::string> {
         TORV_TRY(auto installed,
                  install_neoforge(downloads, hosts, fx.java, cache, game, mc, fake.neoforge_latest(), {}));
         return installed.version_name;
       }},
      {"Forge",
       [&](const fs::path& game) -> Result<std::string> {
         TORV_TRY(auto installed, install_forge(downloads, hosts, fx.java, cache, game, mc, std::nullopt, {}));
         return installed.version_name;
       }},
  };
  torv::testing::ScopedEnv java_options("_JAVA_OPTIONS", "-XX:+NoSuchOption");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader);
    const fs::path game = data / c.loader / ".minecraft";
    auto installed = c.install(game);
    if (!installed) {
      ADD_FAILURE() << installed.error().display();
      continue;
    }
    EXPECT_TRUE(fs::is_regular_file(game / "versions" / *installed / (*installed + ".json"))) << *installed;
  }
}

}  // namespace
