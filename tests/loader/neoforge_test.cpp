// NeoForge against the fake Maven service: version choice, the standalone profile and its
// libraries, and the client install through the fake installer (end to end with Java).

#include "core/loader/neoforge.hpp"

#include <gtest/gtest.h>

#include "core/loader/maven.hpp"
#include "tests/loader/fixture.hpp"
#include "tests/support/java_fixtures.hpp"

using namespace torv;
using namespace torv::loader;
using namespace torv::loader_test;
using torv::testing::read_file;
using torv::testing::write_file;

namespace {

// Follows NeoForge from the version list to an installed profile. Resolving picks a version by its
// MC prefix; from there one route reads a standalone profile and downloads its libraries into the
// cache, and the other downloads the official installer, checks it, runs it with Java and looks
// for the profile it wrote under game_dir/versions. The tests replace files on the fake server to
// force each outcome and read its request log to see what was asked. An installed profile ends the
// second route early, so tests that need another run depend on a game folder without one.
constexpr const char* kVersionsPath = "/neoforge/api/maven/versions/releases/net/neoforged/neoforge";

struct NeoForge : LoaderFixture {
  // The argument is the bare JSON array, which is wrapped in the object the service answers with.
  // A later call replaces the earlier list.
  void list(const std::string& versions_json) { fake.set_file(kVersionsPath, R"({"versions":)" + versions_json + "}"); }

  InstallerRunOptions installer_env(std::vector<std::pair<std::string, std::string>> vars) {
    InstallerRunOptions o;
    o.env.set = std::move(vars);
    return o;
  }
};

// The choice goes by position in the list, not by comparing numbers: the last entry that starts
// with the prefix wins, betas included.
TEST_F(NeoForge, ResolveTakesTheLastVersionWithThePrefix) {
  struct Case {
    const char* versions;
    const char* mc;
    const char* expected;
  };
  // For 1.21.1 the prefix is "21.1.", so in the third row "21.10.3" and "21.10.4" are passed over
  // and "21.1.5" is taken although it is not last. In the fourth row "1.21" means "21.0.", which
  // leaves out "21.1.1".
  const Case cases[] = {
      {R"(["21.1.1","21.1.76","21.1.77","21.10.1"])", "1.21.1", "21.1.77"},
      {R"(["21.1.77","21.1.78-beta"])", "1.21.1", "21.1.78-beta"},
      {R"(["21.10.3","21.1.5","21.10.4"])", "1.21.1", "21.1.5"},
      {R"(["21.0.1","21.0.2","21.1.1"])", "1.21", "21.0.2"},
      {R"(["26.1.0.1","26.1.1.1"])", "26.1", "26.1.0.1"},
      {R"(["21.1.9","21.10.0"])", "1.21.1.2", "21.1.9"},
      {R"(["21.1.9"])", " 1.21.1 ", "21.1.9"},
  };
  for (const auto& c : cases) {
    list(c.versions);
    auto v = resolve_neoforge_version(downloads, hosts, c.mc);
    ASSERT_TRUE(v) << c.mc << ": " << v.error().display();
    EXPECT_EQ(*v, c.expected) << c.versions;
  }
  // "21.1." does not match "21.10.": nothing for 1.21.1 here.
  list(R"(["21.10.1","21.10.2"])");
  EXPECT_EQ(resolve_neoforge_version(downloads, hosts, "1.21.1").error().display(),
            "Download error: No NeoForge version for MC 1.21.1");
  list("[]");
  // The message repeats the MC version as it was given, with its spaces, although the lookup
  // itself trims it.
  EXPECT_EQ(resolve_neoforge_version(downloads, hosts, " 1.21.1 ").error().display(),
            "Download error: No NeoForge version for MC  1.21.1 ");
  // The request goes first, then the version is refused.
  fake.server().clear_log();
  EXPECT_EQ(resolve_neoforge_version(downloads, hosts, "1").error().display(),
            "Download error: Unsupported NeoForge MC version 1");
  EXPECT_EQ(fake.server().count(kVersionsPath), 1u);
  fake.set_file(kVersionsPath, "<html>404</html>", 404);
  // The 404 status gets no message of its own here: the HTML body goes to the parser, and the
  // error is that of the parse.
  EXPECT_TRUE(
      resolve_neoforge_version(downloads, hosts, "1.21.1").error().message().starts_with("Parse NeoForge versions: "));
  net::Hosts down = hosts;
  down.neoforge_maven_url = kUnreachable;
  EXPECT_TRUE(resolve_neoforge_version(downloads, down, "1.21.1").error().message().starts_with("NeoForge meta: "));
}

// The installer JSON is asked for first and the plain version JSON second. The steps build on each
// other, since files set on the server stay there for the later calls.
TEST_F(NeoForge, ProfileFallbackAndUnsupported) {
  const std::string dir = "/neoforge/releases/net/neoforged/neoforge/21.1.77/";
  // Neither document: installer-only.
  auto none = fetch_neoforge_profile(downloads, hosts, "21.1.77");
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().display(),
      "Download error: NeoForge unsupported: metadata not available as standalone JSON for 21.1.77 (installer-only)");
  // The plain version JSON serves when the installer JSON is missing.
  fake.set_file(dir + "neoforge-21.1.77.json", R"({"mainClass":"M","libraries":[]})");
  auto fallback = fetch_neoforge_profile(downloads, hosts, "21.1.77");
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_EQ(fallback->main_class, "M");
  fake.set_file(dir + "neoforge-21.1.77.json", R"({"mainClass":"M"})");
  // The libraries list is required, so a fallback with a main class alone is a parse error and not
  // a profile without libraries.
  EXPECT_TRUE(
      fetch_neoforge_profile(downloads, hosts, "21.1.77").error().message().starts_with("Parse NeoForge fallback: "));
  // A broken installer JSON with status 200 does not try the fallback.
  fake.set_file(dir + "neoforge-21.1.77-installer.json", "not json");
  // Earlier calls did fetch the plain JSON; without clearing the log the count of 0 below could
  // not hold.
  fake.server().clear_log();
  EXPECT_TRUE(
      fetch_neoforge_profile(downloads, hosts, "21.1.77").error().message().starts_with("Parse NeoForge profile: "));
  EXPECT_EQ(fake.server().count(dir + "neoforge-21.1.77.json"), 0u);
}

// Takes the standalone route from end to end, each step using the result of the one before:
// version, profile, then libraries.
TEST_F(NeoForge, StandaloneProfileLibrariesAreCheckedAgainstTheirSha1) {
  auto version = resolve_neoforge_version(downloads, hosts, mc);
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, fake.neoforge_latest());
  auto profile = fetch_neoforge_profile(downloads, hosts, *version);
  ASSERT_TRUE(profile) << profile.error().display();
  EXPECT_EQ(profile->main_class, fake.neoforge_main_class());
  // The capture has to exist before the download starts, or the line checked below would be
  // missed.
  LogCapture log;
  auto classpath = download_neoforge_libraries(cache, downloads, *profile);
  ASSERT_TRUE(classpath) << classpath.error().display();
  // The library without an artifact is neither on the class path nor fetched.
  ASSERT_EQ(classpath->size(), fake.neoforge_libraries().size());
  // The class path keeps the order of the libraries in the profile, so the entries can be compared
  // by index.
  for (std::size_t i = 0; i < classpath->size(); ++i) {
    EXPECT_EQ((*classpath)[i], cache / "libraries" / fake.neoforge_libraries()[i].path);
    EXPECT_EQ(read_file((*classpath)[i]), fake.neoforge_libraries()[i].content);
  }
  EXPECT_TRUE(log.has("info Downloading 2 NeoForge libraries..."));

  // A tampered library never lands.
  torv::testing::TempDir other;
  // The replacement has the same length as the real library, so the size gives nothing away and
  // the checksum has to catch it. The download goes to a fresh folder because the first one
  // already holds the good copy.
  fake.set_file("/neoforge/releases/" + fake.neoforge_libraries()[1].path,
                std::string(fake.neoforge_libraries()[1].content.size(), 'x'));
  auto bad = download_neoforge_libraries(other.path(), downloads, *profile);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("sha1 checksum mismatch"), std::string::npos) << bad.error().display();
  EXPECT_FALSE(fs::exists(other.path() / "libraries" / fake.neoforge_libraries()[1].path));

  // An artifact path from outside that climbs out is refused.
  NeoForgeProfile evil{
      "M",
      {{"x", minecraft::NeoForgeLibDownloads{minecraft::NeoForgeArtifact{"../../evil.jar", "http://x/", {}, {}}}}}};
  // The error names the path and not a failed request to the address in the profile: the path is
  // judged before anything is fetched.
  EXPECT_EQ(download_neoforge_libraries(other.path(), downloads, evil).error().display(),
            "Download error: Unsafe library path from metadata: ../../evil.jar");
}

// A profile is sought in order of certainty: a folder and file named after the version, then a
// matching id, then some other NeoForge version. Files are added from the weakest match to the
// strongest, so each expectation also shows that the new one wins.
TEST_F(NeoForge, FindInstalledProfile) {
  auto versions = game_dir / "versions";
  // Nothing there.
  EXPECT_EQ(find_installed_neoforge_profile(game_dir, "21.1.77").value(), std::nullopt);
  // Another NeoForge version by id: only when nothing better exists.
  write_file(versions / "older/older.json", R"({"id":"neoforge-21.1.70"})");
  EXPECT_EQ(find_installed_neoforge_profile(game_dir, "21.1.77").value(), versions / "older/older.json");
  // By id, ignoring case.
  write_file(versions / "custom/custom.json", R"({"id":"NeoForge-21.1.77"})");
  EXPECT_EQ(find_installed_neoforge_profile(game_dir, "21.1.77").value(), versions / "custom/custom.json");
  // By name, without reading the (broken) file.
  torv::testing::TempDir other;
  write_file(other / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "broken");
  // The name alone decides, so a damaged file is still returned here and would come to light only
  // when the profile is read.
  EXPECT_EQ(find_installed_neoforge_profile(other.path(), "21.1.77").value(),
            other / "versions/neoforge-21.1.77/neoforge-21.1.77.json");
  // A candidate that is not JSON ends the search.
  torv::testing::TempDir third;
  write_file(third / "versions/vanilla/vanilla.json", "{");
  // Unlike the file found by name, this one has to be opened to learn its id, so its broken JSON
  // becomes an error and is not skipped.
  auto r = find_installed_neoforge_profile(third.path(), "21.1.77");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Launch error: Parse NeoForge profile candidate: "))
      << r.error().display();
}

TEST_F(NeoForge, InstallRunsTheInstallerOnceAndGivesClassPathAndArguments) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  const std::string version = fake.neoforge_latest();
  // The id decides the folder under versions, and the listed coordinates become the libraries that
  // the profile names.
  auto opts = installer_env({{"TORV_FAKE_INSTALLER_ID", "neoforge-" + version},
                             {"TORV_FAKE_INSTALLER_LIBRARIES", "net.neoforged:fancy:1.0,org.example:lib:2.1"},
                             {"TORV_FAKE_INSTALLER_RECORD", ""},
                             {"TORV_FAKE_RECORD_DIR", (data / "record").string()}});
  // The record folder is made before the install, so it is there when the installer process
  // starts.
  fs::create_directories(data / "record");
  auto installed = install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc, std::nullopt, opts);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(installed->loader_version, version);
  EXPECT_EQ(installed->version_name, "neoforge-" + version);
  EXPECT_EQ(installed->profile.main_class, "net.torv.fake.FakeClient");
  // A coordinate turns into a path under libraries: "org.example:lib:2.1" becomes
  // org/example/lib/2.1/lib-2.1.jar.
  std::vector<fs::path> expected = {game_dir / "libraries/net/neoforged/fancy/1.0/fancy-1.0.jar",
                                    game_dir / "libraries/org/example/lib/2.1/lib-2.1.jar"};
  EXPECT_EQ(installed->classpath, expected);
  for (const auto& p : expected) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  EXPECT_EQ(game_arguments(installed->profile), (std::vector<std::string>{"--fakeLoader", "true"}));
  EXPECT_EQ(jvm_arguments(installed->profile), (std::vector<std::string>{"-Dtorv.fake.loader=true"}));
  EXPECT_EQ(read_file(game_dir / "launcher_profiles.json"),
            R"({"clientToken":"torv","profiles":{},"selectedProfile":""})");
  // The installer ran in the game directory with the expected arguments, from the cached jar.
  const fs::path jar = cache / "neoforge/installers" / version / ("neoforge-" + version + "-installer.jar");
  EXPECT_EQ(read_file(jar), fake.served(fake.neoforge_installer_path(version)));
  std::string record = read_file(data / "record/installer-record.json");
  EXPECT_NE(record.find("\"--installClient\""), std::string::npos) << record;
  EXPECT_NE(record.find(game_dir.string()), std::string::npos);
  // The installer is started headless, so it needs no display.
  EXPECT_NE(record.find("\"java.awt.headless\":\"true\""), std::string::npos) << record;
  // The jar was checked against the repository's .sha256 (its .sha1 is not published).
  EXPECT_EQ(fake.server().count(fake.neoforge_installer_path(version) + ".sha256"), 1u);

  // The second install finds the profile: no download, no installer run.
  fs::remove(data / "record/installer-record.json");
  fake.server().clear_log();
  // The version is given as a padded installer file name and has to be cleaned to the plain
  // version before the profile can be found. Java is the real one here, so a run would succeed
  // unnoticed but for the record, which was removed above.
  auto again = install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc,
                                " neoforge-" + version + "-installer.jar ", opts);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->loader_version, version);
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_FALSE(fs::exists(data / "record/installer-record.json"));
}

TEST_F(NeoForge, InstallerFailureCarriesTheTailOfItsErrorOutput) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  // "21.1.77x" is harmless as a path, so it passes the check for unsafe versions and gets as far
  // as the download.
  auto r = install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc, "21.1.77x",
                            installer_env({{"TORV_FAKE_INSTALLER_MODE", "fail"}}));
  // 21.1.77x is not served: the download fails before anything runs.
  ASSERT_FALSE(r);
  const std::string version = fake.neoforge_latest();
  // The exit code is set to 3, apart from the fake's usual 1, to show that the message carries the
  // real code.
  auto failed =
      install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc, version,
                       installer_env({{"TORV_FAKE_INSTALLER_MODE", "fail"}, {"TORV_FAKE_INSTALLER_EXIT", "3"}}));
  ASSERT_FALSE(failed);
  const std::string prefix = "Launch error: NeoForge installer failed with exit code: 3. ";
  const std::string text = failed.error().display();
  ASSERT_TRUE(text.starts_with(prefix)) << text.substr(0, 200);
  // The failure text is 5,000 characters of 20-character lines; its last 2,000 are the last
  // 100 lines, trimmed of the final line feed.
  std::string tail = text.substr(prefix.size());
  EXPECT_TRUE(tail.starts_with("stderr line 00150 \u00e9\n")) << tail.substr(0, 40);
  EXPECT_TRUE(tail.ends_with("stderr line 00249 \u00e9")) << tail.substr(tail.size() - 40);
  // Nothing on standard error: the message ends in ". ".
  auto quiet = install_neoforge(
      downloads, hosts, fx.java, cache, game_dir, mc, version,
      installer_env({{"TORV_FAKE_INSTALLER_MODE", "fail"}, {"TORV_FAKE_INSTALLER_STDERR_CHARS", "0"}}));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().display(), "Launch error: NeoForge installer failed with exit code: 1. ");
  // Exit 0 without a profile.
  auto no_write = install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc, version,
                                   installer_env({{"TORV_FAKE_INSTALLER_MODE", "no-write"}}));
  ASSERT_FALSE(no_write);
  // NeoForge searches the versions folder after the run and reports that nothing was found, where
  // Forge reports the failed read of one expected file.
  EXPECT_EQ(no_write.error().display(),
            "Launch error: NeoForge installer completed but no launcher profile was created for " + version);
}

TEST_F(NeoForge, AHungInstallerIsStoppedAtItsTimeLimit) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  auto opts = installer_env({{"TORV_FAKE_INSTALLER_MODE", "hang"}});
  // A limit that is not a whole number of seconds is printed in milliseconds, so the message does
  // not round it.
  opts.time_limit = std::chrono::milliseconds(1500);
  auto r = install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc, fake.neoforge_latest(), opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Launch error: NeoForge installer did not finish within 1500 ms and was stopped");
}

TEST_F(NeoForge, AnInstallerThatDoesNotMatchItsChecksumIsNeverRun) {
  const std::string version = fake.neoforge_latest();
  // Sixty-four hex digits have the form of a SHA-256, so the file is accepted and the comparison
  // is what fails.
  fake.set_file(fake.neoforge_installer_path(version) + ".sha256", std::string(64, 'a'));
  // Nothing exists at this path. If the jar were run despite the mismatch, the error would be
  // about starting Java and not about the checksum.
  fs::path java = data / "java-that-must-not-run";
  auto r = install_neoforge(downloads, hosts, java, cache, game_dir, mc, version, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("sha256 checksum mismatch"), std::string::npos) << r.error().display();
  // The rejected jar must not stay in the cache, where a later install could pick it up.
  EXPECT_FALSE(fs::exists(cache / "neoforge/installers" / version / ("neoforge-" + version + "-installer.jar")));
  // A checksum file that is not one is refused too.
  fake.set_file(fake.neoforge_installer_path(version) + ".sha256", "<html>oops</html>");
  // Text that is no checksum stops the install; it is not treated as if no checksum had been
  // published.
  auto garbage = install_neoforge(downloads, hosts, java, cache, game_dir, mc, version, {});
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("Invalid checksum file ")) << garbage.error().display();
}

TEST_F(NeoForge, MissingJavaAndUnsafeVersions) {
  const std::string version = fake.neoforge_latest();
  // The download and its check succeed first, so the error comes from starting the process and
  // includes the system's reason. Since no Java runs in this test, the launcher_profiles.json
  // found further down was written by the install itself.
  auto r = install_neoforge(downloads, hosts, data / "no-such-java", cache, game_dir, mc, version, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Launch error: Run NeoForge installer: ")) << r.error().display();
  EXPECT_NE(r.error().display().find("No such file or directory"), std::string::npos) << r.error().display();
  fake.server().clear_log();
  // The version would become part of a path and a URL, so it is refused before the first request,
  // as the empty log shows.
  auto unsafe = install_neoforge(downloads, hosts, data / "no-such-java", cache, game_dir, mc, "../../x", {});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().display(), "Launch error: Unsafe loader version: ../../x");
  EXPECT_TRUE(fake.server().requests().empty());
  // A launcher_profiles.json already there (here a folder) is left alone.
  EXPECT_TRUE(fs::exists(game_dir / "launcher_profiles.json"));
  torv::testing::TempDir other;
  fs::create_directories(other / "launcher_profiles.json");
  // Something already at that path counts as success, whatever it is.
  ASSERT_TRUE(ensure_launcher_profiles(other.path()));
  EXPECT_TRUE(fs::is_directory(other / "launcher_profiles.json"));
}

}  // namespace

namespace {

TEST_F(NeoForge, AChattyInstallerNeverStallsOnItsOutput) {
  TORV_REQUIRE_JAVA_FIXTURES(fx);
  const std::string version = fake.neoforge_latest();
  // Far more than a pipe holds on either stream: both are read while the installer runs.
  auto opts = installer_env(
      {{"TORV_FAKE_INSTALLER_ID", "neoforge-" + version}, {"TORV_FAKE_INSTALLER_STDOUT_LINES", "100000"}});
  // A hang guard: a stalled pipe never ends, while a loaded machine needs a minute or more for the
  // installer's output.
  opts.time_limit = std::chrono::seconds(240);
  auto installed = install_neoforge(downloads, hosts, fx.java, cache, game_dir, mc, version, opts);
  ASSERT_TRUE(installed) << installed.error().display();
  auto failing = installer_env({{"TORV_FAKE_INSTALLER_MODE", "fail"},
                                {"TORV_FAKE_INSTALLER_STDOUT_LINES", "100000"},
                                {"TORV_FAKE_INSTALLER_STDERR_CHARS", "1000000"}});
  failing.time_limit = std::chrono::seconds(240);
  // The first install left its profile in game_dir, and a second one there would return it without
  // running the installer. A new game folder forces the run, while the cache stays the same.
  torv::testing::TempDir other;
  auto failed = install_neoforge(downloads, hosts, fx.java, cache, other / "game", mc, version, failing);
  ASSERT_FALSE(failed);
  const std::string prefix = "Launch error: NeoForge installer failed with exit code: 1. ";
  ASSERT_TRUE(failed.error().display().starts_with(prefix)) << failed.error().display().substr(0, 300);
  // The last 2,000 characters are 100 whole lines; the final line feed is trimmed, and each
  // line's "\u00e9" takes two bytes.
  EXPECT_EQ(failed.error().display().size() - prefix.size(), 1999u + 100u);
}

}  // namespace
