// Mod JAR names, stale-JAR removal and installs against the fake platform's storage.
#include "core/instance/artifact.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/download/checksum.hpp"
#include "core/os/files.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::instance;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// bytes are flushed and the file closed when the statement ends, and code called next sees the
// full content.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// Gives a missing file a text of its own, so that it cannot be mistaken for an empty one in a
// comparison.
std::string read(const fs::path& p) { return os::read_whole_file(p).value_or("<missing>"); }

// Lists folders as well as files. The sort is needed because directory iteration has no fixed
// order.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ArtifactNames, VersionsAndPrefixes) {
  struct Case {
    std::string name;
    std::optional<std::int32_t> version;
    std::optional<std::string> prefix;
  };
  // The prefix runs through the last "-v" of the file name after cutting folders at either slash:
  // "mymod-v1-v2.jar" gives "mymod-v1-v" and version 2, while "dir-v9/mymod.jar" gives nothing. A
  // version needs plain digits followed by a lower-case ".jar", must be above 0 and must fit 32
  // bits, so 2147483647 passes and 2147483648 does not. A name can have a prefix without a
  // version.
  const Case cases[] = {
      {"mymod-v12.jar", 12, "mymod-v"},
      {"mymod-v007.jar", 7, "mymod-v"},
      {"mymod-v0.jar", std::nullopt, "mymod-v"},
      {"mymod-v.jar", std::nullopt, "mymod-v"},
      {"mymod-v12.JAR", std::nullopt, "mymod-v"},
      {"mymod-v1-beta.jar", std::nullopt, "mymod-v"},
      {"mymod-v+5.jar", std::nullopt, "mymod-v"},
      {"mymod.jar", std::nullopt, std::nullopt},
      {"mymod-v1-v2.jar", 2, "mymod-v1-v"},
      {"-v5.jar", 5, "-v"},
      {"a/b\\mymod-v3.jar", 3, "mymod-v"},
      {"dir-v9/mymod.jar", std::nullopt, std::nullopt},
      {"mymod-v2147483647.jar", 2147483647, "mymod-v"},
      {"mymod-v2147483648.jar", std::nullopt, "mymod-v"},
      {"mymod-v3", std::nullopt, "mymod-v"},
      {"my-vehicle.jar", std::nullopt, "my-v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_artifact_version(c.name), c.version) << c.name;
    EXPECT_EQ(artifact_name_prefix(c.name), c.prefix) << c.name;
  }
}

TEST(ArtifactNames, ValidationRefusesNamesThatAreNotPlainFiles) {
  // The result is the last path component, with both slash styles taken as separators; the
  // extension is not restricted.
  EXPECT_EQ(validate_artifact_file_name("a/b\\mymod-v3.jar"), "mymod-v3.jar");
  EXPECT_EQ(validate_artifact_file_name("odd name.zip"), "odd name.zip");
  // Some entries turn bad once folders are cut: "a/" leaves an empty name and "x\.." leaves "..".
  // The explicit length 8 keeps the NUL and what follows it; built from the literal alone, the
  // string would end at "mod".
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/"), std::string("x\\.."),
                          std::string("mod\0.jar", 8), std::string("mod\n.jar")}) {
    auto r = validate_artifact_file_name(bad);
    ASSERT_FALSE(r) << bad;
    // The message carries the input as given, folders included, and not the component that was
    // judged.
    EXPECT_EQ(r.error().display(), "Invalid artifact file name: " + bad);
  }
}

TEST(ArtifactFiles, StaleRemovalTakesOnlyVersionedJarsOfThePrefix) {
  torv::testing::TempDir dir;
  const fs::path mods = dir / "mods";
  for (const char* n : {"mymod-v2.jar", "mymod-v3.jar", "mymod-v4.jar", "mymod-v3.zip", "MyMod-v1.jar",
                        "mymod-vault.jar", "other-v1.jar", ".torv-download-mymod-v4.jar"})
    write(mods / n, n);
  // Without a prefix there is nothing to match, so the call succeeds and all eight files stay.
  ASSERT_TRUE(remove_stale_artifacts(mods, std::nullopt, std::nullopt));
  EXPECT_EQ(names(mods).size(), 8u);
  ASSERT_TRUE(remove_stale_artifacts(mods, "mymod-v", "mymod-v4.jar"));
  // Versions 2 and 3 are gone and 4 is spared by name. The rest fail the match: a different
  // extension, different case, no number after the prefix, another mod, or a name that begins with
  // the temporary-file marker. The order is by byte value: dot, capitals, small letters.
  EXPECT_EQ(names(mods), (std::vector<std::string>{".torv-download-mymod-v4.jar", "MyMod-v1.jar", "mymod-v3.zip",
                                                   "mymod-v4.jar", "mymod-vault.jar", "other-v1.jar"}));
  // A versionless prefix ("my-v" of "my-vehicle.jar") leaves an unrelated plugin alone.
  write(mods / "my-vault.jar", "plugin");
  write(mods / "my-v3.jar", "old");
  ASSERT_TRUE(remove_stale_artifacts(mods, artifact_name_prefix("my-vehicle.jar"), "my-vehicle.jar"));
  // Starting with the prefix is not enough: "my-vault.jar" has no number after "my-v", whereas
  // "my-v3.jar" has one and is removed.
  EXPECT_TRUE(fs::exists(mods / "my-vault.jar"));
  EXPECT_FALSE(fs::exists(mods / "my-v3.jar"));
  // A folder that does not exist counts as already clean of old JARs.
  EXPECT_TRUE(remove_stale_artifacts(dir / "missing", "mymod-v", std::nullopt));
  // A folder that matches is refused, not emptied.
  fs::create_directories(mods / "mymod-v1.jar" / "inside");
  auto r = remove_stale_artifacts(mods, "mymod-v", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Failed to remove stale JAR " + (mods / "mymod-v1.jar").string() + ": "))
      << r.error().display();
}

struct ArtifactInstall : ::testing::Test {
  fakes::FakePlatform platform;
  net::HttpClient http{net::HttpClientOptions{"torv-test", ""}};
  torv::testing::TempDir dir;
  fs::path mods = dir / ".minecraft" / "mods";
  // Sets up the platform's library before starting its server; the tests then fetch from its
  // storage.
  void SetUp() override {
    platform.serve_mod_library();
    platform.start();
  }
  std::string url(const std::string& file) { return platform.storage_url("jars/gen-mymod/" + file); }
};

TEST_F(ArtifactInstall, PresentForcedLeftoverAndMismatch) {
  write(mods / "mymod-v5.jar", "old five");
  write(mods / "mymod-v6.jar", "local six");
  // Present without force: nothing is fetched, older versions go.
  auto r = install_mod_artifact(http, url("mymod-v6.jar"), "mymod-v6.jar", mods, "mymod-v", false);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, mods / "mymod-v6.jar");
  // The local bytes differ from what the platform serves for version 6, so they would have changed
  // had the file been fetched or compared.
  EXPECT_EQ(read(*r), "local six");
  EXPECT_EQ(names(mods), (std::vector<std::string>{"mymod-v6.jar"}));
  EXPECT_EQ(platform.server().count("/storage/jars/gen-mymod/mymod-v6.jar"), 0u);

  // Forced, with a leftover temporary file of an earlier attempt: the download still happens.
  write(mods / ".torv-download-mymod-v6.jar", "half");
  r = install_mod_artifact(http, url("mymod-v6.jar"), "mymod-v6.jar", mods, "mymod-v", true);
  ASSERT_TRUE(r) << r.error().display();
  // Neither the "local six" of the installed file nor the "half" of the leftover survives: the
  // download replaces the one and does not build on the other.
  EXPECT_EQ(read(*r), "jar of mymod version 6");
  EXPECT_EQ(names(mods), (std::vector<std::string>{"mymod-v6.jar"}));

  // A digest that does not match installs nothing and keeps the JAR in place.
  ArtifactExpectation expect{std::nullopt, download::Checksum{download::HashAlgorithm::sha256, std::string(64, '0')}};
  r = install_mod_artifact(http, url("mymod-v5.jar"), "mymod-v5.jar", mods, "mymod-v", true, expect);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Failed to download JAR: ")) << r.error().display();
  // Version 6 matches the prefix and is not the name being installed, so it counts as stale here.
  // That it survives shows old JARs are removed after the new one has passed its check; the
  // reverse order would leave the folder without a mod.
  EXPECT_EQ(read(mods / "mymod-v6.jar"), "jar of mymod version 6");
  EXPECT_FALSE(fs::exists(mods / "mymod-v5.jar"));
  // Forced over the installed JAR, a download that fails its check leaves that JAR as it was.
  r = install_mod_artifact(http, url("mymod-v6.jar"), "mymod-v6.jar", mods, "mymod-v", true, expect);
  ASSERT_FALSE(r);
  // The listing also shows that the failed download left no temporary file behind.
  EXPECT_EQ(names(mods), (std::vector<std::string>{"mymod-v6.jar"}));
  EXPECT_EQ(read(mods / "mymod-v6.jar"), "jar of mymod version 6");

  // A bad name creates the folder and fetches nothing.
  r = install_mod_artifact(http, url("x"), "..", dir / "fresh", "mymod-v", true);
  // The name is checked after the target folder is made but before any request, so the URL given
  // here does not matter.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid artifact file name: ..");
  EXPECT_TRUE(fs::is_directory(dir / "fresh"));
}

TEST_F(ArtifactInstall, ServerCopiesGoToBothJarFolders) {
  // The source JAR does not exist yet either; with no server folder the call succeeds before that
  // could matter.
  EXPECT_TRUE(sync_server_artifact_copy(dir.path(), mods / "mymod-v6.jar", "mymod-v"));  // no server folder
  write(mods / "mymod-v6.jar", "six");
  write(dir / "server" / "plugins" / "mymod-v5.jar", "old");
  write(dir / "server" / "plugins" / "mymod-vault.jar", "plugin");
  write(dir / "server" / "mods" / "mymod-v4.jar", "old");
  // Each folder is cleaned by itself: plugins loses version 5 and mods loses version 4, while the
  // plugin that merely shares the prefix stays.
  ASSERT_TRUE(sync_server_artifact_copy(dir.path(), mods / "mymod-v6.jar", "mymod-v"));
  EXPECT_EQ(names(dir / "server" / "plugins"), (std::vector<std::string>{"mymod-v6.jar", "mymod-vault.jar"}));
  EXPECT_EQ(names(dir / "server" / "mods"), (std::vector<std::string>{"mymod-v6.jar"}));
  EXPECT_EQ(read(dir / "server" / "mods" / "mymod-v6.jar"), "six");
}
