// The game's command line, pure parts and with the fake client under real Java.
#include "core/launch/command_line.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "core/util/version.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace torv::launch;

namespace {

// Baseline spec for the tests below, which change just the fields they are about. It leaves
// version_name and library_dir unset, so the fallbacks apply: ${version_name} gives mc_version and
// ${library_directory} gives a libraries folder under game_dir. The paths are plain text here;
// nothing is read from disk until a game is started.
GameLaunchSpec base_spec() {
  GameLaunchSpec s;
  s.java_path = "java";
  s.mc_version = "1.20.1";
  s.main_class = "net.minecraft.client.main.Main";
  s.classpath = {"/l/a.jar", "/l/b.jar", "/c/client.jar"};
  s.game_dir = "/g";
  s.assets_dir = "/assets";
  s.asset_index = "5";
  s.username = "Steve";
  s.uuid = "uuid-1";
  s.access_token = "secret-token";
  s.memory_mb = 4096;
  return s;
}

// Game arguments that follow the main class when the spec has no legacy string. The order counts,
// because callers compare whole vectors. The version is passed in by the caller since
// version_name, when set, takes the place of mc_version.
std::vector<std::string> fixed_args(const GameLaunchSpec& s, const std::string& version) {
  return {"--username",    s.username,     "--version",    version,       "--gameDir",     s.game_dir,
          "--assetsDir",   s.assets_dir,   "--assetIndex", s.asset_index, "--uuid",        s.uuid,
          "--accessToken", s.access_token, "--userType",   "msa",         "--versionType", "Torv"};
}

}  // namespace

TEST(CommandLine, VanillaExampleHasNothingElse) {
  auto s = base_spec();
  // Order matters to Java itself: JVM options have to stand before the main class, and whatever
  // follows it is handed to the game. The initial heap is half of the maximum, so 4096 gives
  // -Xms2048m.
  std::vector<std::string> want = {"-Xmx4096m",
                                   "-Xms2048m",
                                   "-Djava.library.path=/g/natives",
                                   "-cp",
                                   "/l/a.jar:/l/b.jar:/c/client.jar",
                                   "net.minecraft.client.main.Main"};
  for (auto& a : fixed_args(s, "1.20.1")) want.push_back(a);
  EXPECT_EQ(game_command_arguments(s), want);
  // An odd size shows the rounding: 1025 / 2 is 512 with the remainder dropped, while -Xmx keeps
  // the full 1025.
  s.memory_mb = 1025;
  auto args = game_command_arguments(s);
  EXPECT_EQ(args[0], "-Xmx1025m");
  EXPECT_EQ(args[1], "-Xms512m");
}

TEST(CommandLine, TemplateSubstitution) {
  auto s = base_spec();
  s.library_dir = "/libs";
  struct Case {
    std::string tmpl, want;
  } cases[] = {
      {"plain", "plain"},
      {"${version_name}", "1.20.1"},
      {"${auth_player_name}/${auth_player_name}", "Steve/Steve"},
      {"${unknown_thing}", "${unknown_thing}"},
      {"${library_directory}${classpath_separator}${natives_directory}", "/libs:/g/natives"},
      {"-cp=${classpath}", "-cp=/l/a.jar:/l/b.jar:/c/client.jar"},
      {"${user_type} ${version_type} ${user_properties} ${launcher_name} ${launcher_version}",
       "msa Torv {} Torv " TORV_PROGRAM_VERSION},
      {"${game_directory}|${assets_root}|${assets_index_name}|${auth_access_token}", "/g|/assets|5|secret-token"},
  };
  // The class path and natives folder are worked out once by the caller and handed in as finished
  // text, as the two extra parameters show. A placeholder may occur several times in one template,
  // and an unknown one stays as written instead of failing or turning into nothing.
  for (const auto& c : cases)
    EXPECT_EQ(expand_argument_template(c.tmpl, s, classpath_text(s), natives_dir(s)), c.want) << c.tmpl;
  // A value put in by an earlier step is itself subject to the later ones.
  s.username = "a${auth_uuid}b";
  // The name goes in first and yields "a${auth_uuid}b"; the later uuid step then turns that into
  // "auuid-1b". Reordering the substitutions would change this result.
  EXPECT_EQ(expand_argument_template("${auth_player_name}", s, "", ""), "auuid-1b");
  // Once set, version_name wins over mc_version, which is still 1.20.1 here.
  s.version_name = "forge-47";
  EXPECT_EQ(expand_argument_template("${version_name}", s, "", ""), "forge-47");
  // Without a library folder the placeholder falls back to one below game_dir, not to an empty
  // string.
  s.library_dir.reset();
  EXPECT_EQ(expand_argument_template("${library_directory}", s, "", ""), "/g/libraries");
  // The separator is a field of the spec, and both the joined class path and the placeholder have
  // to follow it, or a template that builds its own path would mix two separators.
  s.classpath_separator = ";";
  EXPECT_EQ(classpath_text(s), "/l/a.jar;/l/b.jar;/c/client.jar");
  EXPECT_EQ(expand_argument_template("${classpath_separator}", s, "", ""), ";");
}

TEST(CommandLine, LegacyArgumentsSplitAndStopAtTenSteps) {
  auto s = base_spec();
  // Runs of spaces, tabs and newlines count as one break, and blanks at either end give no empty
  // arguments. Substitution in this string ends before the class path and natives steps, so those
  // two placeholders reach the game unexpanded, while name, token and version are filled in.
  s.legacy_arguments =
      "  --username ${auth_player_name}\t\t--session ${auth_access_token}  --cp ${classpath}\n"
      "--natives ${natives_directory} --v ${version_name}\n";
  // A legacy string replaces the modern arguments altogether: neither game_args nor the fixed list
  // may show up in the tail compared below.
  s.game_args = {"--ignored"};
  auto args = game_command_arguments(s);
  auto main = std::find(args.begin(), args.end(), s.main_class);
  // This has to stop the test, since main + 1 on an end iterator is undefined.
  ASSERT_NE(main, args.end());
  std::vector<std::string> tail(main + 1, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--username", "Steve", "--session", "secret-token", "--cp", "${classpath}",
                                            "--natives", "${natives_directory}", "--v", "1.20.1"}));
}

TEST(CommandLine, WindowAndQuickPlay) {
  auto s = base_spec();
  EXPECT_TRUE(quick_play_arguments(s).empty());
  EXPECT_TRUE(window_arguments(s.overrides).empty());
  s.server_host = "play.example";
  s.server_port = 25565;
  // With 25565, Minecraft's default port, the quick play address is the bare host, though --port
  // is still written out. Any other port, such as 25570 below, is appended after a colon.
  EXPECT_EQ(quick_play_arguments(s), (std::vector<std::string>{"--server", "play.example", "--port", "25565",
                                                               "--quickPlayMultiplayer", "play.example"}));
  s.server_port = 25570;
  s.world_name = "My World";
  EXPECT_EQ(quick_play_arguments(s),
            (std::vector<std::string>{"--server", "play.example", "--port", "25570", "--quickPlayMultiplayer",
                                      "play.example:25570", "--quickPlaySingleplayer", "My World"}));
  // The width stays unset, so no --width appears; each window option is written independently of
  // the others. Fullscreen is a bare flag with no value.
  s.overrides.window_height = 600;
  s.overrides.fullscreen = true;
  EXPECT_EQ(window_arguments(s.overrides), (std::vector<std::string>{"--height", "600", "--fullscreen"}));
  // Window arguments come before quick play, at the very end.
  auto args = game_command_arguments(s);
  // Eleven is 3 window arguments (--height, 600, --fullscreen), 4 for server and port, 2 for
  // multiplayer and 2 for singleplayer. That puts --height at index 0 and --server at index 3.
  std::vector<std::string> end(args.end() - 11, args.end());
  EXPECT_EQ(end[0], "--height");
  EXPECT_EQ(end[3], "--server");
}

TEST(CommandLine, ClasspathKeepsOrderAndDuplicates) {
  // Java takes a class from the first entry that has it, so the order loader, libraries, client
  // decides which copy wins. Sorting or removing duplicates would alter the list.
  EXPECT_EQ(build_classpath({"/loader.jar"}, {"/a.jar", "/a.jar"}, "/client.jar"),
            (std::vector<std::string>{"/loader.jar", "/a.jar", "/a.jar", "/client.jar"}));
}

TEST(CommandLine, LoggedLineMasksTheToken) {
  auto s = base_spec();
  // This puts the token on the line a second time, inside a JVM option. Masking has to go by the
  // token's value, as hiding only what follows --accessToken would leave this one readable.
  s.jvm_args = {"-Dtoken=${auth_access_token}"};
  process::Command cmd;
  cmd.program = s.java_path;
  cmd.args = game_command_arguments(s);
  auto line = loggable_command_line(cmd, s.access_token);
  EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  EXPECT_NE(line.find("--accessToken <access token>"), std::string::npos) << line;
  EXPECT_NE(line.find("-Dtoken=<access token>"), std::string::npos) << line;
}

TEST(CommandLine, MissingJavaFailsToSpawn) {
  torv::testing::TempDir dir;
  auto s = base_spec();
  // The temporary folder is fresh and this name is never created in it, so starting the process is
  // bound to fail.
  s.java_path = (dir.path() / "no-java").string();
  s.game_dir = (dir.path() / "game").string();
  auto child = build_launch_command(s);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().kind(), CoreError::Kind::Launch);
  EXPECT_TRUE(child.error().display().starts_with("Launch error: Failed to spawn Minecraft: "))
      << child.error().display();
  // The natives folder is made before the start all the same.
  EXPECT_TRUE(fs::is_directory(dir.path() / "game" / "natives"));
}

// ---- with the fake client --------------------------------------------------------------------

namespace {

// A spec that can really be started, with its folders inside a temporary directory. The object
// must outlive the run and the reading of the record, because the directory goes away with it.
struct FakeGame {
  torv::testing::TempDir dir;
  GameLaunchSpec spec;
  fs::path record_dir() const { return dir.path() / "rec"; }

  explicit FakeGame(const torv::testing::JavaFixtures& fx, std::string mode = "exit:0") {
    spec = base_spec();
    spec.java_path = fx.java.string();
    // The space in the folder name exercises paths that must stay one argument all the way to the
    // game.
    spec.game_dir = (dir.path() / "game dir").string();
    spec.assets_dir = (dir.path() / "assets").string();
    spec.main_class = torv::testing::JavaFixtures::kClientMainClass;
    spec.classpath = build_classpath({}, {fx.library_jar()}, fx.client_jar());
    spec.memory_mb = 256;
    // The native file must be in place before the start, as the client looks for it in the game's
    // own natives folder.
    fs::create_directories(fs::path(spec.game_dir) / "natives");
    fs::copy_file(fx.natives_dir() / torv::testing::JavaFixtures::kNativeFileName,
                  fs::path(spec.game_dir) / "natives" / torv::testing::JavaFixtures::kNativeFileName);
    fs::create_directories(record_dir());
    // This assigns the whole list. Tests that need further variables append to it after
    // construction.
    spec.overrides.env = {{"TORV_FAKE_RECORD_DIR", record_dir().string()}, {"TORV_FAKE_MODE", std::move(mode)}};
  }

  // Valid only once the client has ended, since the file is written by that process; call it after
  // wait().
  nlohmann::json record() const {
    return nlohmann::json::parse(torv::testing::read_file(record_dir() / "client-record.json"));
  }
};

}  // namespace

TEST(CommandLineGame, VanillaArgvClassPathNativesAndEnvironment) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  FakeGame g(fx);
  auto& s = g.spec;
  s.version_name = "1.20.1-forge-47.2.0";
  // The two lists are treated differently: spec.jvm_args go through substitution, while the
  // override list is passed literally, so "${classpath}" below arrives in Java unexpanded.
  s.jvm_args = {"-Dtorv.natives=${natives_directory}"};
  s.overrides.jvm_args = {"-Dtorv.raw=${classpath}"};
  s.game_args = {"--extra", "${version_name} and ${launcher_name}"};
  s.overrides.window_width = 854;
  s.server_host = "127.0.0.1";
  s.server_port = 25566;
  s.world_name = "My World";
  ::setenv("_JAVA_OPTIONS", "-Dtorv.leaked=1", 1);
  // The process starts inside this call, so the variable is needed in the test's own environment
  // only until it returns. It is unset before the first assertion, which could leave the test
  // early and let it leak into later ones.
  auto child = build_launch_command(s);
  ::unsetenv("_JAVA_OPTIONS");
  ASSERT_TRUE(child) << child.error().display();
  auto end = child->wait();
  ASSERT_TRUE(end);
  // The fake client exits 11 without its library class and 12 without the native file.
  EXPECT_EQ(end->status, process::ExitStatus::exited(0)) << end->status.text();

  auto rec = g.record();
  // Expected order after the main class: fixed arguments, game_args, window options, server, then
  // quick play.
  std::vector<std::string> want = fixed_args(s, "1.20.1-forge-47.2.0");
  for (std::string a : {"--extra", "1.20.1-forge-47.2.0 and Torv", "--width", "854", "--server", "127.0.0.1", "--port",
                        "25566", "--quickPlayMultiplayer", "127.0.0.1:25566", "--quickPlaySingleplayer", "My World"})
    want.push_back(a);
  EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(), want);

  const std::string natives = (fs::path(s.game_dir) / "natives").string();
  auto jvm = rec["jvmArgs"].get<std::vector<std::string>>();
  // JVM options are looked up singly, so their relative order is not pinned here.
  auto has = [&](const std::string& a) { return std::find(jvm.begin(), jvm.end(), a) != jvm.end(); };
  EXPECT_TRUE(has("-Xmx256m"));
  EXPECT_TRUE(has("-Xms128m"));
  EXPECT_TRUE(has("-Djava.library.path=" + natives));
  EXPECT_TRUE(has("-Dtorv.natives=" + natives));
  EXPECT_TRUE(has("-Dtorv.raw=${classpath}"));
  EXPECT_FALSE(has("-Dtorv.leaked=1"));
  EXPECT_EQ(rec["properties"]["java.class.path"], fx.library_jar().string() + ":" + fx.client_jar().string());
  EXPECT_EQ(rec["library"], torv::testing::JavaFixtures::kLibraryMarker);
  EXPECT_EQ(rec["native"]["content"], torv::testing::JavaFixtures::kNativeContent);
  EXPECT_EQ(fs::path(rec["cwd"].get<std::string>()), fs::path(s.game_dir));
  EXPECT_FALSE(rec["env"].contains("_JAVA_OPTIONS")) << rec["env"].dump();
}

TEST(CommandLineGame, LegacyArgvAndJavaOptionsSetByProfile) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  FakeGame g(fx);
  auto& s = g.spec;
  s.mc_version = "1.7.10";
  // The string is split before values are filled in. The game folder contains a space, yet it must
  // come out as one argument.
  s.legacy_arguments =
      "--username ${auth_player_name} --session ${auth_access_token}\t--version ${version_name}"
      "  --gameDir ${game_directory} --userProperties ${user_properties}\n";
  s.game_args = {"--never"};
  // An inherited _JAVA_OPTIONS is dropped, but one set by the profile is kept. When a name is
  // listed twice the later entry wins, so -Dfirst=1 never reaches the client.
  s.overrides.env.push_back({"_JAVA_OPTIONS", "-Dfirst=1"});
  s.overrides.env.push_back({"_JAVA_OPTIONS", "-Dtorv.later=1"});
  auto child = build_launch_command(s);
  ASSERT_TRUE(child) << child.error().display();
  auto end = child->wait();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, process::ExitStatus::exited(0)) << end->status.text();
  auto rec = g.record();
  EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"--username", "Steve", "--session", "secret-token", "--version", "1.7.10",
                                      "--gameDir", s.game_dir, "--userProperties", "{}"}));
  EXPECT_EQ(rec["env"]["_JAVA_OPTIONS"], "-Dtorv.later=1");
}
