// Fabric against the fake meta service, Maven repository and catalogue: loader version,
// profile, libraries with their checksum files, and the Fabric API.

#include "core/loader/fabric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/loader/maven.hpp"
#include "tests/loader/fixture.hpp"

using namespace torv;
using namespace torv::loader;
using namespace torv::loader_test;
using torv::testing::read_file;
using torv::testing::write_file;

namespace {

// Only the path is set up here, no folder is made; FabricApiOutcomes relies on that when it checks
// that a mere warning leaves mods absent. The base class is initialised first, so game_dir is
// ready to use.
struct Fabric : LoaderFixture {
  fs::path mods = game_dir / "mods";
};

// Follows the chain a launch needs: the loader version picks the profile, and the profile's
// library list gives the class path, in the order of that list.
TEST_F(Fabric, LoaderProfileAndLibrariesGiveTheClassPath) {
  LogCapture log;
  auto version = resolve_fabric_loader_version(downloads, hosts, mc);
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, fake.options().fabric_loader_version);
  auto profile = fetch_fabric_profile(downloads, hosts, mc, *version);
  ASSERT_TRUE(profile) << profile.error().display();
  EXPECT_EQ(profile->main_class, fake.fabric_main_class());
  auto classpath = download_fabric_libraries(cache, downloads, *profile);
  ASSERT_TRUE(classpath) << classpath.error().display();
  // Has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(classpath->size(), fake.fabric_libraries().size());
  for (std::size_t i = 0; i < classpath->size(); ++i) {
    EXPECT_EQ((*classpath)[i], cache / "libraries" / fake.fabric_libraries()[i].path);
    EXPECT_EQ(read_file((*classpath)[i]), fake.fabric_libraries()[i].content);
  }
  // The number counts the libraries still to be fetched, which on an empty cache is all of them.
  EXPECT_TRUE(log.has("info Downloading 3 Fabric libraries...")) << log.text();

  // Everything present: no request, no log line, the same class path.
  fake.server().clear_log();
  // A fresh capture, so that the line logged by the first run can't be found in it.
  LogCapture again;
  auto second = download_fabric_libraries(cache, downloads, *profile);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *classpath);
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_EQ(again.text().find("Fabric libraries"), std::string::npos);
}

// Presence means that something exists at the library's path; neither its content nor its kind is
// looked at.
TEST_F(Fabric, OnlyMissingLibrariesAreFetchedAndAFolderCountsAsPresent) {
  auto profile = fetch_fabric_profile(downloads, hosts, mc, fake.options().fabric_loader_version);
  ASSERT_TRUE(profile);
  // These bytes don't match the published checksum, and the file is still left as it is.
  write_file(cache / "libraries" / fake.fabric_libraries()[0].path, "anything");
  fs::create_directories(cache / "libraries" / fake.fabric_libraries()[1].path);
  LogCapture log;
  auto classpath = download_fabric_libraries(cache, downloads, *profile);
  ASSERT_TRUE(classpath) << classpath.error().display();
  // The class path lists all three, whether they were just fetched or already there, while the log
  // line counts only the one that was missing.
  EXPECT_EQ(classpath->size(), 3u);
  EXPECT_TRUE(log.has("info Downloading 1 Fabric libraries..."));
  EXPECT_EQ(fake.server().count("/fabric-maven/" + fake.fabric_libraries()[0].path), 0u);
  EXPECT_EQ(fake.server().count("/fabric-maven/" + fake.fabric_libraries()[2].path), 1u);
}

TEST_F(Fabric, ALibraryThatDoesNotMatchItsChecksumFileNeverLands) {
  auto profile = fetch_fabric_profile(downloads, hosts, mc, fake.options().fabric_loader_version);
  ASSERT_TRUE(profile);
  const auto& lib = fake.fabric_libraries()[1];
  // Replaces the jar alone; its .sha1 file still describes the original bytes, which is what makes
  // the two disagree.
  fake.set_file("/fabric-maven/" + lib.path, "tampered bytes");
  auto classpath = download_fabric_libraries(cache, downloads, *profile);
  // One bad library fails the whole call, so no partial class path comes back.
  ASSERT_FALSE(classpath);
  EXPECT_NE(classpath.error().display().find("sha1 checksum mismatch"), std::string::npos)
      << classpath.error().display();
  // The final path must stay empty, because the next run would take whatever lies there as present
  // without checking it.
  EXPECT_FALSE(fs::exists(cache / "libraries" / lib.path));
}

TEST_F(Fabric, ARepositoryWithoutChecksumFilesIsUsedOverLoopbackWithAWarning) {
  auto profile = fetch_fabric_profile(downloads, hosts, mc, fake.options().fabric_loader_version);
  ASSERT_TRUE(profile);
  // Taking away the .sha1 files leaves these libraries with no checksum at all, so only the
  // address rule decides whether they may be fetched.
  for (const auto& lib : fake.fabric_libraries()) fake.remove_file("/fabric-maven/" + lib.path + ".sha1");
  LogCapture log;
  auto classpath = download_fabric_libraries(cache, downloads, *profile);
  ASSERT_TRUE(classpath) << classpath.error().display();
  EXPECT_NE(log.text().find("warning No checksum published for"), std::string::npos) << log.text();
  // Both checksum names were asked for before going on.
  EXPECT_EQ(fake.server().count("/fabric-maven/" + fake.fabric_libraries()[0].path + ".sha256"), 1u);
}

// A library fetched without a checksum is trusted for its address alone: a redirect from there to
// plain http elsewhere fails it with the text such an address gets when named directly, and the
// other host is asked nothing; a redirect to this machine is followed.
TEST_F(Fabric, AnUnverifiedLibraryIsRedirectedOnlyWhereItMayComeFrom) {
  auto profile = fetch_fabric_profile(downloads, hosts, mc, fake.options().fabric_loader_version);
  ASSERT_TRUE(profile);
  for (const auto& lib : fake.fabric_libraries()) fake.remove_file("/fabric-maven/" + lib.path + ".sha1");
  // Both servers below offer this library's true bytes, so the refusal can only come from the
  // address.
  const auto& lib = fake.fabric_libraries()[0];
  fakes::FakeServer elsewhere(fakes::FakeServer::Scheme::Http, "127.0.0.2");
  elsewhere.reply("/x.jar", 200, lib.content, "application/java-archive");
  elsewhere.start();
  fakes::FakeServer mirror;
  mirror.reply("/x.jar", 200, lib.content, "application/java-archive");
  mirror.start();
  // Answers with a 307 whose Location header names the target, leaving the decision to follow it
  // to the client.
  auto moved_to = [](const std::string& to) { return fakes::ScriptedReply{307, "", "text/plain", {{"Location", to}}}; };

  // The first address is allowed, so the rule has to be applied again to the redirect's target.
  fake.server().script("GET", "/fabric-maven/" + lib.path, moved_to(elsewhere.url("/x.jar")));
  auto refused = download_fabric_libraries(cache, downloads, *profile);
  ASSERT_FALSE(refused);
  // The batch's own wording around the text the address gets when named directly.
  EXPECT_EQ(refused.error().message(), "Download failed: Download error: Download " + elsewhere.url("/x.jar") +
                                           ": the repository publishes no checksum and the address is not https");
  // An empty log shows that the target was judged before any request went to it.
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_FALSE(fs::exists(cache / "libraries" / lib.path));

  // The refused attempt left no file behind, so this second call fetches the library again, now by
  // way of the allowed mirror.
  fake.server().script("GET", "/fabric-maven/" + lib.path, moved_to(mirror.url("/x.jar")));
  auto followed = download_fabric_libraries(cache, downloads, *profile);
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(read_file(cache / "libraries" / lib.path), lib.content);
  EXPECT_EQ(mirror.count("/x.jar"), 1u);
}

TEST_F(Fabric, UnverifiedPlainHttpElsewhereIsRefused) {
  // https is accepted for a host of any name, http only for this machine, and other schemes not
  // even there. The result works as a yes or no here, but it also carries the address to download,
  // as the last check shows.
  EXPECT_TRUE(unverified_download_allowed("https://maven.example/x.jar"));
  EXPECT_TRUE(unverified_download_allowed("http://127.0.0.1:8080/x.jar"));
  EXPECT_TRUE(unverified_download_allowed("http://localhost/x.jar"));
  EXPECT_FALSE(unverified_download_allowed("http://maven.example/x.jar"));
  EXPECT_FALSE(unverified_download_allowed("ftp://127.0.0.1/x.jar"));
  // Read as the transport reads them: a user name "https" and plain http; a user name "127.0.0.1\".
  EXPECT_FALSE(unverified_download_allowed("https:@127.0.0.1.example/x.jar"));
  // The doubled backslash is a single one in the URL. What stands before the @ is the user name,
  // so the host is maven.example and plain http to it is refused.
  EXPECT_FALSE(unverified_download_allowed("http://127.0.0.1\\@maven.example/x.jar"));
  // The download goes to the URL as the transport writes it back.
  EXPECT_EQ(unverified_download_allowed("HTTP://LocalHost:8080/x.jar"), "http://LocalHost:8080/x.jar");
}

TEST_F(Fabric, MetaFailures) {
  // An empty list.
  fake.set_file("/fabric-meta/v2/versions/loader/1.99", "[]");
  // The game version is the last part of the meta path, so each made-up version here gets its own
  // scripted answer.
  auto empty = resolve_fabric_loader_version(downloads, hosts, "1.99");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Download error: No Fabric loader for MC 1.99");
  // The first entry wins whatever its stability flag says.
  fake.set_file(
      "/fabric-meta/v2/versions/loader/1.98",
      R"([{"loader":{"version":"0.17.0-beta.1","stable":false}},{"loader":{"version":"0.16.9","stable":true}}])");
  // Takes 0.17.0-beta.1, marked unstable, over the stable 0.16.9 behind it, so the order of the
  // service's list decides.
  EXPECT_EQ(resolve_fabric_loader_version(downloads, hosts, "1.98").value(), "0.17.0-beta.1");
  // An error page, and a later entry without a version, do not parse.
  auto missing = resolve_fabric_loader_version(downloads, hosts, "1.97");
  // No file was set for 1.97, and the error page is reported as a parse failure and not by its
  // status.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Download error: Parse Fabric versions: "))
      << missing.error().display();
  // The first entry alone would do, but the whole list is read before one is chosen, so the second
  // entry spoils it. message() leaves off the "Download error: " that display() puts in front.
  fake.set_file("/fabric-meta/v2/versions/loader/1.96", R"([{"loader":{"version":"1"}},{"loader":{}}])");
  EXPECT_TRUE(
      resolve_fabric_loader_version(downloads, hosts, "1.96").error().message().starts_with("Parse Fabric versions: "));
  // A profile without libraries.
  fake.set_file("/fabric-meta/v2/versions/loader/1.96/1/profile/json", R"({"mainClass":"x"})");
  // A profile must name its libraries; a missing list isn't taken as an empty one.
  auto profile = fetch_fabric_profile(downloads, hosts, "1.96", "1");
  ASSERT_FALSE(profile);
  EXPECT_TRUE(profile.error().message().starts_with("Parse Fabric profile: missing field `libraries`"))
      << profile.error().message();
  // A service that cannot be reached.
  net::Hosts down = hosts;
  // Only the meta address changes. A failed connection is worded differently from a bad answer:
  // "Fabric meta: " here against "Parse Fabric versions: " above.
  down.fabric_meta_url = kUnreachable;
  auto unreachable = resolve_fabric_loader_version(downloads, down, mc);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Download error: Fabric meta: "))
      << unreachable.error().display();
  EXPECT_TRUE(fetch_fabric_profile(downloads, down, mc, "1").error().message().starts_with("Fabric profile: "));
}

TEST_F(Fabric, LibraryUrlIsJoinedAsGiven) {
  // The base comes without a closing slash, and nothing adds one. Of the coordinate, the dots in
  // the group turn into slashes, then follow the artifact, the version and the file name
  // artifact-version.jar.
  FabricProfile profile{"Main", {{"net.torv.fabric:fake-fabric-lib-0:1.0", fake.fabric_maven_url()}}};
  // Without the trailing "/" the path runs on from the base: ".../fabric-mavennet/torv/...".
  auto classpath = download_fabric_libraries(cache, downloads, profile);
  // The fake has nothing at the run-together address, so the call fails; the request log then
  // shows which address was built.
  ASSERT_FALSE(classpath);
  EXPECT_EQ(fake.server().count("/fabric-mavennet/torv/fabric/fake-fabric-lib-0/1.0/fake-fabric-lib-0-1.0.jar.sha1"),
            1u);
}

TEST_F(Fabric, UnsafeCoordinateIsRefusedBeforeAnyDownload) {
  // The base is well formed this time, so only the coordinate can be the cause. Used as path
  // parts, its ".." pieces would lead out of the libraries folder.
  FabricProfile profile{"Main", {{"..:..:..", fake.fabric_maven_url() + "/"}}};
  auto classpath = download_fabric_libraries(cache, downloads, profile);
  ASSERT_FALSE(classpath);
  EXPECT_EQ(classpath.error().display(), "Download error: Unsafe library coordinate from metadata: ..:..:..");
  // The profile was made by hand without asking the server, so an empty log proves that the check
  // comes before any request.
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(Fabric, FabricApiIsFetchedOnceAndVerified) {
  LogCapture log;
  auto r = ensure_fabric_api(downloads, hosts, mc, mods);
  ASSERT_TRUE(r) << r.error().display();
  // The primary file, not the first listed.
  EXPECT_EQ(read_file(mods / catalogue.fabric_api().path), catalogue.fabric_api().content);
  // The sources jar must not be fetched along with the primary file.
  EXPECT_FALSE(fs::exists(mods / "fabric-api-sources.jar"));
  EXPECT_TRUE(log.has("info Downloading Fabric API for MC " + mc + "...")) << log.text();
  EXPECT_TRUE(log.has("info Fabric API downloaded: " + catalogue.fabric_api().path));
  auto requests = catalogue.server().requests();
  // The jar comes from the same fake server, so the query is looked up by path instead of by its
  // place in the log.
  auto query = std::find_if(requests.begin(), requests.end(),
                            [](const auto& q) { return q.path == "/v2/project/P7dR8mSH/version"; });
  ASSERT_NE(query, requests.end());
  // The quotes are percent-encoded as %22 while the brackets stay as they are; the text is
  // compared exactly.
  EXPECT_EQ(query->query, "game_versions=[%22" + mc + "%22]&loaders=[%22fabric%22]");

  catalogue.server().clear_log();
  LogCapture again;
  // The jar from the first call is enough to end this one early, before the catalogue is asked.
  ASSERT_TRUE(ensure_fabric_api(downloads, hosts, mc, mods));
  EXPECT_TRUE(catalogue.server().requests().empty());
  EXPECT_TRUE(again.has("info Fabric API already present in mods/"));
}

TEST_F(Fabric, FabricApiPresenceIgnoresCaseAndKind) {
  // The name may stand anywhere in the entry, with a hyphen or an underscore, in upper or lower
  // case and with any ending, so a disabled jar counts too.
  for (const char* name : {"Fabric-API-0.92.2+1.20.1.jar", "fabric_api.jar.disabled", "old-fabric-api"}) {
    // A new folder for each name, so that one entry can't make the next one pass.
    torv::testing::TempDir dir;
    // This one is made as a folder, since presence goes by name alone.
    if (std::string(name) == "old-fabric-api")
      fs::create_directories(dir / name);
    else
      write_file(dir / name, "x");
    catalogue.server().clear_log();
    ASSERT_TRUE(ensure_fabric_api(downloads, hosts, mc, dir.path()));
    EXPECT_TRUE(catalogue.server().requests().empty()) << name;
  }
}

// The steps share mods, which works because none of them leaves an entry there that counts as the
// Fabric API; one that did would make the next call return before it reads its scripted answer.
TEST_F(Fabric, FabricApiOutcomes) {
  const std::string query = "/v2/project/P7dR8mSH/version";
  {  // An error status only warns.
    LogCapture log;
    catalogue.set_file(query, "slow down", 429);
    // An error status is a success for the caller, with a warning in the log, so a launch can go
    // on without the Fabric API.
    ASSERT_TRUE(ensure_fabric_api(downloads, hosts, mc, mods));
    EXPECT_TRUE(log.has("warning Could not fetch Fabric API from Modrinth \u2014 mod may fail if it depends on it"));
    EXPECT_FALSE(fs::exists(mods));
  }
  {  // An empty list only warns.
    LogCapture log;
    catalogue.set_file(query, "[]");
    // The scripted answer is tied to the path alone, so it also serves the query for 1.99, where
    // the version stands only in the query string.
    ASSERT_TRUE(ensure_fabric_api(downloads, hosts, "1.99", mods));
    EXPECT_TRUE(log.has("warning No Fabric API version found for MC 1.99"));
  }
  // A first version without files fails even when a later one has some.
  catalogue.set_file(query, R"([{"files":[]},{"files":[{"url":"x","filename":"fabric-api.jar","primary":true}]}])");
  // The search ends at the first version: its empty file list is an error, although the second
  // version has a primary file.
  EXPECT_EQ(ensure_fabric_api(downloads, hosts, mc, mods).error().display(),
            "Download error: No Fabric API file found");
  // An unsafe name downloads nothing.
  catalogue.set_file(query, R"([{"files":[{"url":")" + catalogue.fabric_api().url +
                                R"(","filename":"../fabric-api.jar","primary":true}]}])");
  catalogue.server().clear_log();
  // The URL in this answer is a working one, so the refusal comes from the file name, whose "../"
  // would place the jar outside mods.
  EXPECT_EQ(ensure_fabric_api(downloads, hosts, mc, mods).error().display(),
            "Download error: Unsafe Fabric API filename from metadata: ../fabric-api.jar");
  EXPECT_EQ(catalogue.server().count("/cdn/v1/" + catalogue.fabric_api().path), 0u);
  // Two non-primary files: the first.
  catalogue.set_file(
      query, R"([{"files":[{"url":")" + catalogue.fabric_api().url +
                 R"(","filename":"a-first.jar","primary":false},{"url":"x","filename":"b.jar","primary":false}]}])");
  // The second entry's URL, "x", can't be downloaded, so success also shows that only the first
  // was tried. This answer lists no digest, and the file is still accepted.
  ASSERT_TRUE(ensure_fabric_api(downloads, hosts, mc, mods));
  EXPECT_TRUE(fs::exists(mods / "a-first.jar"));
  // An unreadable answer.
  torv::testing::TempDir other;
  catalogue.set_file(query, R"({"files":[]})");
  // An object where a list is expected is an error, unlike the empty list above, which only warns.
  // The new folder keeps this step apart from the file just written to mods.
  EXPECT_TRUE(
      ensure_fabric_api(downloads, hosts, mc, other.path()).error().message().starts_with("Parse Modrinth response: "));
  // No connection fails the step.
  net::Hosts down = hosts;
  // With no answer at all the call fails, in contrast to the error status at the start, which was
  // an answer and only warned.
  down.modrinth_api_url = kUnreachable;
  auto unreachable = ensure_fabric_api(downloads, down, mc, other.path());
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Download error: Modrinth Fabric API query: "));
}

TEST_F(Fabric, FabricApiThatDoesNotMatchTheCatalogueDigestNeverLands) {
  // Only the served bytes change; the digest in the catalogue's listing still belongs to the
  // original jar.
  catalogue.set_file("/cdn/v1/" + catalogue.fabric_api().path, "tampered");
  auto r = ensure_fabric_api(downloads, hosts, mc, mods);
  ASSERT_FALSE(r);
  // The catalogue's files are checked by sha512, whereas the Maven libraries above go by the .sha1
  // file beside them.
  EXPECT_NE(r.error().display().find("sha512 checksum mismatch"), std::string::npos) << r.error().display();
  // A jar left here would count as present by its name, and later calls would never fetch the
  // right one.
  EXPECT_FALSE(fs::exists(mods / catalogue.fabric_api().path));
}

}  // namespace
