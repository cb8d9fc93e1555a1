// Forge against the fake promotions file and Maven repository, with the fake installer.

#include "core/loader/forge.hpp"

#include <gtest/gtest.h>

#include "tests/loader/fixture.hpp"
#include "tests/support/java_fixtures.hpp"

using namespace torv;
using namespace torv::loader;
using namespace torv::loader_test;
using torv::testing::read_file;
using torv::testing::write_file;

namespace {

// Drives install_forge along its whole path: the promotions file picks a build, the installer jar
// is downloaded into the cache and compared with its .sha1, Java runs it, and the profile it
// leaves under game_dir/versions is read back. The fake server decides what is served, and
// environment variables steer the fake installer. A profile already on disk cuts the path short,
// so what one call leaves in game_dir decides what the next one does. Where a test passes a Java
// path that names nothing, starting the installer would show up as a failed install.
constexpr const char* kPromotions = "/forge-files/net/minecraftforge/forge/promotions_slim.json";

struct Forge : LoaderFixture {
  // The variables travel in the run options to the installer process, so the environment of the
  // test itself is not touched. The time limit keeps its default unless the test sets it.
  InstallerRunOptions installer_env(std::vector<std::pair<std::string, std::string>> vars) {
    InstallerRunOptions o;
    o.env.set = std::move(vars);
    return o;
  }
  // One build has two spellings. With MC 1.20.1 and build 47.3.0 this gives "1.20.1-47.3.0", which
  // names the installer in the repository and in the cache; recommended_id gives
  // "1.20.1-forge-47.3.0", which names the profile.
  std::string recommended_full() const { return mc + "-" + fake.options().forge_recommended; }
  std::string recommended_id() const { return mc + "-forge-" + fake.options().forge_recommended; }
};

TEST_F(Forge, InstallFromThePromotionsGivesClassPathAndArguments) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  // A bar separates arguments inside one variable, so "--launchTarget|forgeclient" has to come
  // back as two entries.
  auto opts = installer_env({{"TORV_FAKE_INSTALLER_ID", recommended_id()},
                             {"TORV_FAKE_INSTALLER_MAIN_CLASS", "cpw.mods.modlauncher.Launcher"},
                             {"TORV_FAKE_INSTALLER_GAME_ARGS", "--launchTarget|forgeclient"},
                             {"TORV_FAKE_INSTALLER_JVM_ARGS", "-Dforge.fake=1|-Dlib=${library_directory}"}});
  auto installed = install_forge(downloads, hosts, fx.java, cache, game_dir, mc, std::nullopt, opts);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(installed->loader_version, recommended_full());
  EXPECT_EQ(installed->version_name, recommended_id());
  EXPECT_EQ(installed->profile.main_class, "cpw.mods.modlauncher.Launcher");
  // The libraries are expected in the game folder, not in the cache, where only the installer jar
  // is looked for.
  EXPECT_EQ(installed->classpath,
            std::vector<fs::path>{game_dir / "libraries/net/torv/fake/fake-loader/1.0/fake-loader-1.0.jar"});
  EXPECT_TRUE(fs::is_regular_file(installed->classpath.front()));
  EXPECT_EQ(
      read_file(cache / "forge/installers" / recommended_full() / ("forge-" + recommended_full() + "-installer.jar")),
      fake.served(fake.forge_installer_path(recommended_full())));
  EXPECT_EQ(fake.server().count(fake.forge_installer_path(recommended_full()) + ".sha1"), 1u);

  // The setup passes ${library_directory} on unexpanded in the JVM arguments and gives the folder
  // beside it, so the substitution still has to happen after this call.
  auto setup = loader_launch_setup(game_dir, mc, *installed);
  EXPECT_EQ(setup.main_class, "cpw.mods.modlauncher.Launcher");
  EXPECT_EQ(setup.game_arguments, (std::vector<std::string>{"--launchTarget", "forgeclient"}));
  EXPECT_EQ(setup.jvm_arguments, (std::vector<std::string>{"-Dforge.fake=1", "-Dlib=${library_directory}"}));
  EXPECT_EQ(setup.library_directory, (game_dir / "libraries").string());
  EXPECT_EQ(setup.version_name, recommended_id());
  EXPECT_EQ(setup.classpath, installed->classpath);
  EXPECT_FALSE(setup.client_jar);
  EXPECT_FALSE(setup.legacy_game_arguments);

  // Pinned to the recorded version, with the profile present: nothing is asked or run.
  fake.server().clear_log();
  // The Java path names nothing, so a run of the installer would turn this result into an error.
  auto again = install_forge(downloads, hosts, data / "no-java", cache, game_dir, mc, recommended_full(), opts);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(Forge, BuildChoice) {
  // Recommended first, then latest.
  fake.set_file(kPromotions, R"({"promos":{"1.20.1-recommended":"47.3.0","1.20.1-latest":"47.3.18"}})");
  // With the profile already present nothing is downloaded or run, so the choice shows alone.
  write_file(game_dir / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json",
             R"({"id":"1.20.1-forge-47.3.0","mainClass":"M"})");
  write_file(game_dir / "versions/1.20.1-forge-47.3.18/1.20.1-forge-47.3.18.json", R"({"id":"x","mainClass":"M"})");
  auto rec = install_forge(downloads, hosts, data / "no-java", cache, game_dir, "1.20.1", std::nullopt, {});
  ASSERT_TRUE(rec) << rec.error().display();
  EXPECT_EQ(rec->loader_version, "1.20.1-47.3.0");
  EXPECT_EQ(rec->version_name, "1.20.1-forge-47.3.0");
  fake.set_file(kPromotions, R"({"promos":{"1.20.1-latest":"47.3.18"}})");
  // A version made of spaces counts as none given. Without a recommended entry the latest one is
  // taken, here 47.3.18.
  EXPECT_EQ(install_forge(downloads, hosts, data / "no-java", cache, game_dir, "1.20.1", "  ", {})->loader_version,
            "1.20.1-47.3.18");
  // A bare build typed by the player, no request.
  fake.server().clear_log();
  // The typed text is trimmed and the MC version put in front: " 47.3.0 " becomes "1.20.1-47.3.0".
  EXPECT_EQ(
      install_forge(downloads, hosts, data / "no-java", cache, game_dir, "1.20.1", " 47.3.0 ", {})->loader_version,
      "1.20.1-47.3.0");
  EXPECT_EQ(fake.server().count(kPromotions), 0u);

  struct Failure {
    int status;
    const char* body;
    const char* text;
  };
  // An empty promos object is a valid answer without a build, while a missing promos key is a
  // parse error. No profile for 1.21.5 is on disk that could end the install early.
  const Failure failures[] = {
      {200, R"({"promos":{}})", "Download error: No Forge build for MC 1.21.5"},
      {503, "busy", "Download error: Forge promotions: HTTP 503 Service Unavailable"},
      {200, R"({"promo":{}})", "Download error: Parse Forge promotions: missing field `promos`"},
  };
  for (const auto& f : failures) {
    fake.set_file(kPromotions, f.body, f.status);
    auto r = install_forge(downloads, hosts, data / "no-java", cache, game_dir, "1.21.5", std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(f.text)) << r.error().display();
  }
  // Only the promotions address changes in this copy. A refused connection carries the same "Forge
  // promotions: " prefix as the HTTP 503 above.
  net::Hosts down = hosts;
  down.forge_promotions_url = kUnreachable;
  auto unreachable = install_forge(downloads, down, data / "no-java", cache, game_dir, "1.21.5", std::nullopt, {});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Download error: Forge promotions: "))
      << unreachable.error().display();
}

// The three installs share game_dir, which works because none of them leaves a profile; with one
// present, the next install would return it without running anything.
TEST_F(Forge, InstallerFailures) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  auto failed =
      install_forge(downloads, hosts, fx.java, cache, game_dir, mc, std::nullopt,
                    installer_env({{"TORV_FAKE_INSTALLER_MODE", "fail"}, {"TORV_FAKE_INSTALLER_STDERR_CHARS", "30"}}));
  ASSERT_FALSE(failed);
  // A line of the fake's error output has 20 characters with its line feed, so 30 characters are
  // the first line and the 10 characters "stderr lin" of the second.
  EXPECT_EQ(failed.error().display(),
            "Launch error: Forge installer failed with exit code: 1. stderr line 00000 \u00e9\nstderr lin");
  auto no_write = install_forge(downloads, hosts, fx.java, cache, game_dir, mc, std::nullopt,
                                installer_env({{"TORV_FAKE_INSTALLER_MODE", "no-write"}}));
  ASSERT_FALSE(no_write);
  // After a run that writes nothing, the failure comes from reading the expected profile, so the
  // message carries the system's error text.
  EXPECT_EQ(no_write.error().display(), "Launch error: Read Forge profile: No such file or directory (os error 2)");
  auto hang = installer_env({{"TORV_FAKE_INSTALLER_MODE", "hang"}});
  hang.time_limit = std::chrono::seconds(2);
  auto hung = install_forge(downloads, hosts, fx.java, cache, game_dir, mc, std::nullopt, hang);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().display(), "Launch error: Forge installer did not finish within 2 seconds and was stopped");
}

TEST_F(Forge, AnInstallerThatDoesNotMatchItsChecksumIsNeverRun) {
  // Forty hex digits have the form of a SHA-1, so the file is accepted as a checksum and it is the
  // comparison that fails.
  fake.set_file(fake.forge_installer_path(recommended_full()) + ".sha1", std::string(40, '0'));
  auto r = install_forge(downloads, hosts, data / "no-java", cache, game_dir, mc, std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("sha1 checksum mismatch"), std::string::npos) << r.error().display();
  // Had it been run, the missing Java would have said so.
  EXPECT_EQ(r.error().display().find("Run Forge installer"), std::string::npos);
}

}  // namespace
