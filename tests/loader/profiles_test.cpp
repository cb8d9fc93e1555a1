// Installed loader profiles: their class path, arguments and the launch values they give.

#include "core/loader/profiles.hpp"

#include <gtest/gtest.h>

#include "core/loader/installer.hpp"
#include "core/minecraft/version_manifest.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::loader;
namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;

namespace {

// Each library stands for one case. Two are plain, one has a name but no download, one is allowed
// on Windows only, and one has a path that leaves the libraries folder. The arguments mix plain
// strings with entries that depend on a feature or on the system.
constexpr const char* kProfile = R"({
  "id": "neoforge-21.1.77",
  "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
  "minecraftArguments": "--username ${auth_player_name}",
  "libraries": [
    {"name": "a:b:1", "downloads": {"artifact": {"path": "a/b/1/b-1.jar", "url": "", "sha1": "x", "size": 1}}},
    {"name": "only:name:1"},
    {"name": "win:only:1", "rules": [{"action": "allow", "os": {"name": "windows"}}],
     "downloads": {"artifact": {"path": "win/only/1/only-1.jar", "url": "", "sha1": "x", "size": 1}}},
    {"name": "evil:x:1", "downloads": {"artifact": {"path": "../../evil.jar", "url": "", "sha1": "x", "size": 1}}},
    {"name": "c:d:2", "downloads": {"artifact": {"path": "c/d/2/d-2.jar", "url": "", "sha1": "x", "size": 1}}}
  ],
  "arguments": {
    "game": ["--fml.neoForgeVersion", "21.1.77",
             {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}],
    "jvm": ["-Dneo=1", {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-Dwin=1"}]
  }
})";

TEST(InstalledProfiles, ClassPathAndArguments) {
  auto profile = minecraft::parse_neoforge_installed_profile(kProfile);
  ASSERT_TRUE(profile) << profile.error().text();
  fs::path game = "/g";
  // Without a system argument the Windows library is left out, so this expects a host that is not
  // Windows. The entry without a download and the one with ../../ give no path on either system,
  // and the rest keep the order of the profile.
  EXPECT_EQ(loader_library_paths(game, *profile),
            (std::vector<fs::path>{"/g/libraries/a/b/1/b-1.jar", "/g/libraries/c/d/2/d-2.jar"}));
  // The rules are decided for the system asked about.
  EXPECT_EQ(loader_library_paths(game, *profile, "windows"),
            (std::vector<fs::path>{"/g/libraries/a/b/1/b-1.jar", "/g/libraries/win/only/1/only-1.jar",
                                   "/g/libraries/c/d/2/d-2.jar"}));
  // The --demo argument is missing because its rule asks for the is_demo_user feature, which is
  // not on here.
  EXPECT_EQ(game_arguments(*profile), (std::vector<std::string>{"--fml.neoForgeVersion", "21.1.77"}));
  EXPECT_EQ(jvm_arguments(*profile), (std::vector<std::string>{"-Dneo=1"}));
  EXPECT_EQ(jvm_arguments(*profile, "windows"), (std::vector<std::string>{"-Dneo=1", "-Dwin=1"}));

  // A profile without libraries or arguments still parses, and each list comes back empty instead
  // of failing.
  auto bare = minecraft::parse_forge_profile(R"({"id":"x","mainClass":"M"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(loader_library_paths(game, *bare).empty());
  EXPECT_TRUE(game_arguments(*bare).empty());
  EXPECT_TRUE(jvm_arguments(*bare).empty());
}

TEST(InstalledProfiles, LaunchSetupTakesTheInstallersClientJarWhenThere) {
  TempDir dir;
  auto profile = minecraft::parse_neoforge_installed_profile(kProfile);
  ASSERT_TRUE(profile);
  // Filled by position: loader version, profile id, the parsed profile, then the class path. The
  // class path is worked out against the temporary folder, the same one the launch setup gets.
  NeoForgeInstall installed{"21.1.77", profile->id, *profile, loader_library_paths(dir.path(), *profile)};
  auto setup = loader_launch_setup(dir.path(), "1.21.1", installed);
  // No client jar exists in the temporary folder yet, so the field stays unset. Once the file is
  // written below, a second call with the same arguments finds it, which shows that the disk is
  // looked at on every call.
  EXPECT_FALSE(setup.client_jar);
  EXPECT_EQ(setup.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // The placeholder stays as it is: filling in the player name is not part of this step.
  EXPECT_EQ(setup.legacy_game_arguments, "--username ${auth_player_name}");
  EXPECT_EQ(setup.version_name, "neoforge-21.1.77");
  EXPECT_EQ(setup.classpath, installed.classpath);
  write_file(dir / "versions/1.21.1/1.21.1.jar", "jar");
  EXPECT_EQ(loader_launch_setup(dir.path(), "1.21.1", installed).client_jar, dir / "versions/1.21.1/1.21.1.jar");
}

TEST(InstalledProfiles, LoaderVersionIsRecordedOnlyWhenItDiffers) {
  EXPECT_TRUE(loader_version_differs(std::nullopt, "21.1.77"));
  // The whole string is compared, so a recorded value with the neoforge- prefix counts as
  // different and would be recorded again in its short form.
  EXPECT_TRUE(loader_version_differs(std::string("neoforge-21.1.77"), "21.1.77"));
  EXPECT_FALSE(loader_version_differs(std::string("21.1.77"), "21.1.77"));
}

TEST(LauncherProfiles, WrittenOnceExactly) {
  TempDir dir;
  ASSERT_TRUE(ensure_launcher_profiles(dir.path()));
  EXPECT_EQ(read_file(dir / "launcher_profiles.json"), R"({"clientToken":"torv","profiles":{},"selectedProfile":""})");
  // An empty file is not valid JSON, yet it must survive the second call. The presence of the file
  // is what counts, not its content, so a launcher's own profiles are not overwritten.
  write_file(dir / "launcher_profiles.json", "");
  ASSERT_TRUE(ensure_launcher_profiles(dir.path()));
  EXPECT_EQ(read_file(dir / "launcher_profiles.json"), "");
  // The folder itself is not created on the way: a missing one is reported as an error with the
  // system's text.
  auto r = ensure_launcher_profiles(dir / "missing/folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Launch error: Create launcher_profiles.json: No such file or directory (os error 2)");
}

}  // namespace
