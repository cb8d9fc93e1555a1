// Fetching a whole game version from the fake metadata and resources host into empty caches,
// then again with everything cached; the manifest, version document and asset index steps with
// their failures; and the version list command.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"
#include "core/download/manager.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/libraries.hpp"
#include "core/minecraft/version_manifest.hpp"
#include "core/net/http_client.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::minecraft;
namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;

namespace {

// Nothing is expected to listen on port 1 of the loopback address, so a request here fails at the
// connection and stays on this machine. Tests use it to reach the "Fetch ..." errors, as opposed
// to the "Parse ..." errors given when an answer arrives but is not the expected document.
constexpr const char* kUnreachable = "http://127.0.0.1:1/nothing";

// GoogleTest builds a new fixture for each test, so each starts with its own fake host and its own
// temporary folder. The order of the members matters: cache and natives are made from data, and
// downloads takes client, so each must stay below what it uses.
struct GameFiles : ::testing::Test {
  fakes::FakeMojang fake;
  TempDir data;
  fs::path cache = data / "cache";
  fs::path natives = data / "profiles/p/.minecraft/natives";
  net::HttpClient client{net::HttpClientOptions{"torv-test", ""}};
  download::DownloadManager downloads{client,
                                      download::DownloadTimings{std::chrono::milliseconds(1), std::chrono::seconds(5)}};

  // Pooled keep-alive connections would hold the fake's shutdown for its idle timeout.
  void TearDown() override { download::detail::drop_connections(); }

  // Holds copies of the step results, because the results themselves are locals of fetch_all and
  // end with it.
  struct Fetched {
    VersionJson version;
    fs::path client_jar;
    std::vector<fs::path> class_path;
  };

  // The game-file steps of a launch, in their order.
  Fetched fetch_all(std::atomic<std::uint64_t>* asset_progress = nullptr) {
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so the steps
    // here are checked with EXPECT. The text streamed after a check is evaluated only when the
    // check fails, so error() is not called on a good result.
    auto manifest = fetch_version_manifest(client, fake.manifest_url());
    EXPECT_TRUE(manifest) << manifest.error().display();
    // The manifest entry supplies both the address and the sha1 of the version document, so the
    // next step can refuse a document other than the one the manifest names.
    auto entry = find_version(*manifest, fake.version_id());
    EXPECT_TRUE(entry);
    auto version = fetch_version_json(client, entry->url, entry->sha1);
    EXPECT_TRUE(version) << version.error().display();
    // The jar is filed under the id from the manifest entry, which gives versions/<id>/<id>.jar
    // below the cache.
    auto jar = download_client_jar(downloads, cache, entry->id, version->downloads.client);
    EXPECT_TRUE(jar) << jar.error().display();
    auto index = load_asset_index(client, cache, version->asset_index);
    EXPECT_TRUE(index) << index.error().display();
    download::BatchProgress progress;
    // Counts calls and ignores the reported numbers. The counter is atomic so that reports may
    // come from more than one thread, and it belongs to the caller, who must keep it alive until
    // the batch ends.
    if (asset_progress) progress = [asset_progress](std::uint64_t, std::uint64_t) { ++*asset_progress; };
    auto assets = download_assets(downloads, 8, cache, *index, fake.resources_url(), progress);
    EXPECT_TRUE(assets) << assets.error().display();
    // No platform is named here, so the default applies; the natives folder receives the files
    // unpacked from that platform's native jar.
    auto cp = download_libraries(downloads, version->libraries, cache, natives, 8);
    EXPECT_TRUE(cp) << cp.error().display();
    return {*version, *jar, *cp};
  }

  // A multiset keeps repeats, so a path asked for twice shows up as two entries where a set would
  // hide it. It is also sorted, so comparisons do not depend on the order in which parallel
  // downloads reach the host.
  std::multiset<std::string> requested_paths() {
    std::multiset<std::string> out;
    for (const auto& r : fake.server().requests()) out.insert(r.path);
    return out;
  }
};

TEST_F(GameFiles, ColdThenWarmFetch) {
  std::atomic<std::uint64_t> progress{0};
  auto first = fetch_all(&progress);

  EXPECT_EQ(first.client_jar, cache / "versions" / fake.version_id() / (fake.version_id() + ".jar"));
  EXPECT_EQ(read_file(first.client_jar), fake.client_jar());

  // Assets complete, each at <aa>/<hash> with its content; the index stored under its id.
  for (const auto& a : fake.assets())
    ASSERT_EQ(read_file(cache / "assets/objects" / a.hash.substr(0, 2) / a.hash), a.content) << a.name;
  EXPECT_EQ(read_file(cache / "assets/indexes" / (fake.options().asset_index_id + ".json")), fake.asset_index());
  // One report per asset: the callback adds one each time it is called, whatever numbers it is
  // given.
  EXPECT_EQ(progress.load(), fake.assets().size());

  // Class path in library order; the osx-only library is neither listed nor fetched.
  std::vector<fs::path> expected_cp;
  // Paths from the fake are relative to the libraries folder. The vector comparison that follows
  // also checks order, which matters because Java takes a class from the first class path entry
  // that has it.
  for (const auto& f : fake.class_path()) expected_cp.push_back(cache / "libraries" / f.path);
  EXPECT_EQ(first.class_path, expected_cp);
  for (const auto& f : fake.class_path()) EXPECT_EQ(read_file(cache / "libraries" / f.path), f.content);
  EXPECT_FALSE(fs::exists(cache / "libraries" / fake.osx_only_library().path));
  // Native jars are cached beside the ordinary libraries, but they are not part of the class path.
  // Only the jar of the chosen platform is downloaded.
  EXPECT_TRUE(fs::exists(cache / "libraries" / fake.natives_jars().at("linux").path));
  EXPECT_FALSE(fs::exists(cache / "libraries" / fake.natives_jars().at("windows").path));

  // Linux natives unpacked flat, META-INF left out.
  std::map<std::string, std::string> unpacked;
  // The iterator does not descend, and a subfolder would appear as an entry of its own. Comparing
  // the whole map therefore catches extra files and folders as well as absent ones.
  for (const auto& e : fs::directory_iterator(natives)) unpacked[e.path().filename().string()] = read_file(e.path());
  EXPECT_EQ(unpacked, fake.native_files().at("linux"));

  // Each file was asked for once.
  auto cold = requested_paths();
  for (const auto& p : cold) EXPECT_EQ(cold.count(p), 1u) << p;
  // The loop above rules out repeats and this total rules out files skipped or requested
  // needlessly. The osx-only library and the windows natives are left out of the sum, so a request
  // for either would break it.
  EXPECT_EQ(cold.size(), 2 /*manifest, version*/ + 1 /*client*/ + 1 /*index*/ + fake.assets().size() +
                             fake.class_path().size() + 1 /*linux natives*/);

  // Warm: only the manifest and the version document are asked for again; natives are unpacked
  // again from the cached jar.
  fake.server().clear_log();
  // With the unpacked file gone, its return after the second run can only come from unpacking, and
  // the request log shows that the jar was not downloaded for it.
  fs::remove(natives / "libtorvfake.so");
  auto second = fetch_all();
  EXPECT_EQ(second.class_path, first.class_path);
  // Neither of the two fetch functions is given a cache folder, so both documents are requested on
  // each run. The client jar, asset index, assets and libraries are all found on disk.
  EXPECT_EQ(requested_paths(),
            (std::multiset<std::string>{"/mc/game/version_manifest_v2.json", fake.version_json_path()}));
  EXPECT_EQ(read_file(natives / "libtorvfake.so"), fake.native_files().at("linux").at("libtorvfake.so"));
}

// A client jar already in the cache is judged by its size alone: one of the expected size is
// kept as it is, without being read; one of any other size is fetched again and replaced.
TEST_F(GameFiles, ClientJarInTheCacheIsJudgedByItsSize) {
  // The document is parsed straight from the fake's text, without a request, so the log counts in
  // this test concern the jar alone.
  auto version = parse_version_json(fake.version_json());
  ASSERT_TRUE(version);
  const std::string good = fake.client_jar();
  // Keeps the cases distinct: with a size above 2, half of the jar is shorter than the whole but
  // not empty. A size of 3, for example, gives a half of 1 byte.
  ASSERT_GT(good.size(), 2u);
  const fs::path jar = cache / "versions" / fake.version_id() / (fake.version_id() + ".jar");
  struct Case {
    const char* what;
    std::string present;
    // Decides both expectations of a case: the content left on disk and whether one request or
    // none was made.
    bool fetched;
  };
  // The first case has the right length but only x bytes, so any look at content or checksum would
  // reject it. The longer case shows that the size must be equal, not merely large enough.
  const Case cases[] = {
      {"expected size, other bytes: kept unread", std::string(good.size(), 'x'), false},
      {"shorter: fetched again", good.substr(0, good.size() / 2), true},
      {"one byte longer: fetched again", good + "x", true},
      {"empty: fetched again", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round overwrites the jar left by the one before, so the cases do not depend on their
    // order.
    write_file(jar, c.present);
    fake.server().clear_log();
    auto r = download_client_jar(downloads, cache, fake.version_id(), version->downloads.client);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, jar);
    EXPECT_EQ(read_file(jar), c.fetched ? good : c.present);
    EXPECT_EQ(requested_paths().size(), c.fetched ? 1u : 0u);
  }
}

TEST_F(GameFiles, WindowsNativesAndMissingObjectsOnly) {
  auto version = parse_version_json(fake.version_json());
  ASSERT_TRUE(version);
  // Naming the platform in the last argument lets the Windows choice be checked on any host.
  auto cp = download_libraries(downloads, version->libraries, cache, natives, 4, {}, "windows");
  ASSERT_TRUE(cp) << cp.error().display();
  EXPECT_TRUE(fs::exists(natives / "torvfake64.dll"));  // natives-windows-${arch} read as natives-windows-64
  EXPECT_FALSE(fs::exists(natives / "libtorvfake.so"));

  auto index = load_asset_index(client, cache, version->asset_index);
  ASSERT_TRUE(index);
  // Fills the cache first, so that whatever is requested later is due to the changes made below.
  ASSERT_TRUE(download_assets(downloads, 8, cache, *index, fake.resources_url()));
  // Remove three objects and damage a fourth: only the removed ones are fetched again.
  fake.server().clear_log();
  for (int i = 0; i < 3; ++i) {
    // Objects are filed in a folder named by the first two characters of their hash, so the same
    // cut is needed to find them.
    const auto& h = fake.assets()[i].hash;
    fs::remove(cache / "assets/objects" / h.substr(0, 2) / h);
  }
  const auto& damaged = fake.assets()[3].hash;
  // The file keeps its place but has the wrong content and, in general, the wrong size. It is
  // still not counted below: an object is judged by its presence alone, unlike the client jar,
  // which is judged by its size.
  write_file(cache / "assets/objects" / damaged.substr(0, 2) / damaged, "damaged");
  // The list must be taken before the next download, which fills the three gaps and would leave
  // nothing to list.
  auto tasks = missing_asset_tasks(cache, *index, fake.resources_url());
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->size(), 3u);
  ASSERT_TRUE(download_assets(downloads, 8, cache, *index, fake.resources_url()));
  EXPECT_EQ(fake.server().requests().size(), 3u);
  EXPECT_EQ(read_file(cache / "assets/objects" / damaged.substr(0, 2) / damaged), "damaged");

  // An empty index starts no batch.
  fake.server().clear_log();
  ASSERT_TRUE(download_assets(downloads, 8, cache, AssetIndex{}, fake.resources_url()));
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(GameFiles, LibraryDownloadFailureExtractsNothing) {
  auto version = parse_version_json(fake.version_json());
  ASSERT_TRUE(version);
  // Only the native jar is answered with 404; the other libraries can still be downloaded. One
  // failed download is enough to fail the call, and unpacking must wait until the whole batch has
  // succeeded.
  fake.set_file("/maven/" + fake.natives_jars().at("linux").path, "<html>gone</html>", 404);
  auto cp = download_libraries(downloads, version->libraries, cache, natives, 4);
  ASSERT_FALSE(cp);
  // Download failures and unpacking failures carry different kinds, so this also shows which stage
  // stopped the call.
  EXPECT_EQ(cp.error().kind(), CoreError::Kind::Download);
  // The folder may or may not have been created by then; what matters is that no file was put into
  // it.
  EXPECT_TRUE(!fs::exists(natives) || fs::is_empty(natives));
}

TEST_F(GameFiles, AssetIndexIsStoredOnlyWhenItParsesAndMatches) {
  auto version = parse_version_json(fake.version_json());
  ASSERT_TRUE(version);
  const auto ref = version->asset_index;
  const auto index_file = cache / "assets/indexes" / (ref.id + ".json");
  const auto index_path = fake.asset_index_path();

  // An error page fails the load and is not kept.
  fake.set_file(index_path, "<html>Service Unavailable</html>", 503);
  // The message comes from the parser, not from the 503 status: the body is read as JSON, and its
  // first character, <, cannot start a JSON value.
  auto page = load_asset_index(client, cache, ref);
  ASSERT_FALSE(page);
  EXPECT_TRUE(
      page.error().display().starts_with("Download error: Parse asset index: expected value at line 1 column 1"))
      << page.error().display();
  EXPECT_FALSE(fs::exists(index_file));

  // A document that parses but is not the one the version names is not kept either.
  fake.set_file(index_path, R"({"objects":{}})");
  // This text is a valid index with no objects, so only the sha1 comparison can refuse it.
  auto other = load_asset_index(client, cache, ref);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "Download error: Verify asset index: sha1 mismatch (expected " + ref.sha1 +
                                         ", got " + fakes::sha1_hex(R"({"objects":{}})") + ")");
  EXPECT_FALSE(fs::exists(index_file));

  // The right document is stored, and later loads use the stored copy without a request.
  fake.set_file(index_path, fake.asset_index());
  ASSERT_TRUE(load_asset_index(client, cache, ref));
  EXPECT_EQ(read_file(index_file), fake.asset_index());
  fake.server().clear_log();
  auto cached = load_asset_index(client, cache, ref);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->objects.size(), fake.assets().size());
  // Zero requests for this path show that the stored copy was both parsed and accepted against the
  // sha1 of the reference.
  EXPECT_EQ(fake.server().count(index_path), 0u);
  for (const auto& e : fs::directory_iterator(index_file.parent_path()))
    EXPECT_EQ(e.path(), index_file) << "temporary file left behind";

  // A stored copy that does not parse (or does not match) is fetched again and replaced.
  for (const std::string& damaged : std::vector<std::string>{"<html>error page</html>", R"({"objects":{}})"}) {
    // The first text fails in the parser, the second parses but has another sha1. Both lead to
    // exactly one request and to the right document on disk.
    write_file(index_file, damaged);
    fake.server().clear_log();
    auto again = load_asset_index(client, cache, ref);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(fake.server().count(index_path), 1u);
    EXPECT_EQ(read_file(index_file), fake.asset_index());
  }

  // A folder standing at the index path cannot be read.
  fs::remove(index_file);
  // The file has to be removed first, since a folder cannot be created where a file stands. A read
  // failure of this sort is reported, while an absent or damaged copy leads to a new download.
  fs::create_directories(index_file);
  auto folder = load_asset_index(client, cache, ref);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().display().starts_with("Download error: Read cached asset index: "))
      << folder.error().display();
}

TEST_F(GameFiles, AssetIndexRequestFailuresAndUnsafeNames) {
  // Nothing is cached under this id, so the load has to go to the network and fails there.
  AssetIndexRef ref{"1.20", kUnreachable, "", 0};
  auto unreachable = load_asset_index(client, cache, ref);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Download error: Fetch asset index: "));

  // The id becomes a file name, so it is checked before use. The long id consists of letters only
  // and is refused for its length; "x y" is refused for its space.
  for (const std::string& bad : std::vector<std::string>{"../escape", "a/b", "", std::string(129, 'a'), "x y"}) {
    AssetIndexRef r{bad, fake.server().url(fake.asset_index_path()), "", 0};
    auto res = load_asset_index(client, cache, r);
    ASSERT_FALSE(res) << bad;
    EXPECT_EQ(res.error().display(), "Download error: Invalid asset index id: " + bad);
  }
  // The addresses used in the loop lead to the fake host, which would have answered, so an empty
  // log shows that each bad id was refused before a request.
  EXPECT_EQ(fake.server().requests().size(), 0u);

  AssetIndex index;
  // A hash ends up in both a file path and an address, so one that is not a plain hash fails the
  // whole list instead of being skipped.
  index.objects["bad"] = AssetObject{"../../../etc/passwd", 1};
  auto tasks = missing_asset_tasks(cache, index, fake.resources_url());
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error().display(), "Download error: Invalid asset hash: ../../../etc/passwd");

  // Two names of one object: one download, at <base>/<aa>/<hash>.
  const std::string h = fake.assets()[0].hash;
  index.objects.clear();
  index.objects["a"] = AssetObject{h, 5};
  index.objects["b"] = AssetObject{h, 5};
  // The base address ends in a slash here, and the expected address below has a single slash at
  // the join.
  auto one = missing_asset_tasks(cache, index, "http://res.example/base/");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].url, "http://res.example/base/" + h.substr(0, 2) + "/" + h);
  EXPECT_EQ((*one)[0].dest_path, cache / "assets/objects" / h.substr(0, 2) / h);
  EXPECT_EQ((*one)[0].expected_size, 5u);
  ASSERT_TRUE((*one)[0].checksum);
  // An object is named by its own hash, so the same text serves as path, address and checksum.
  EXPECT_EQ((*one)[0].checksum->expected_hash, h);
}

TEST_F(GameFiles, ManifestAndVersionDocumentFailures) {
  auto unreachable = fetch_version_manifest(client, kUnreachable);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Download error: Fetch version manifest: "));

  fake.set_file("/mc/game/version_manifest_v2.json", "<html>500</html>", 500);
  auto page = fetch_version_manifest(client, fake.manifest_url());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "Download error: Parse version manifest: expected value at line 1 column 1");

  // Two entries share an id and differ in address, so the address tells which was found. The sha1
  // "s" is accepted because the manifest reader does not check its form.
  fake.set_file(
      "/mc/game/version_manifest_v2.json",
      R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"a","type":"release","url":"u1","sha1":"s"},{"id":"a","type":"release","url":"u2","sha1":"s"}]})");
  auto manifest = fetch_version_manifest(client, fake.manifest_url());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(find_version(*manifest, "a")->url, "u1");  // the first of two equal ids
  // Ids are compared with regard to letter case, and the error repeats the id as it was given.
  EXPECT_EQ(find_version(*manifest, "A").error().display(), "Download error: MC version A not found");
  EXPECT_EQ(find_version(VersionManifest{}, "a").error().display(), "Download error: MC version a not found");

  auto fetch_failed = fetch_version_json(client, kUnreachable);
  ASSERT_FALSE(fetch_failed);
  EXPECT_TRUE(fetch_failed.error().display().starts_with("Download error: Fetch version JSON: "));

  // The host does answer this request, so the failure is a parse error, not a fetch error. Only
  // the start of the text is compared, as the rest depends on the body received.
  auto not_found = fetch_version_json(client, fake.server().url("/v1/packages/none/none.json"));
  ASSERT_FALSE(not_found);
  EXPECT_TRUE(not_found.error().display().starts_with("Download error: Parse version JSON: "));

  // The document must be the one the manifest names.
  const std::string wrong(40, 'a');
  auto mismatch = fetch_version_json(client, fake.server().url(fake.version_json_path()), wrong);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "Download error: Verify version JSON: sha1 mismatch (expected " + wrong +
                                            ", got " + fake.version_json_sha1() + ")");
  // Puts a blank before the expected sha1 and turns its letters to upper case. Success shows that
  // the comparison ignores both differences.
  auto upper = fetch_version_json(
      client, fake.server().url(fake.version_json_path()), " " + [&] {
        std::string s = fake.version_json_sha1();
        std::transform(s.begin(), s.end(), s.begin(), ::toupper);
        return s;
      }());
  EXPECT_TRUE(upper);

  // The id serves as folder name and file name, so a path in it is refused. Blanks and dots inside
  // it are allowed, unlike in asset index ids, where "x y" fails above.
  EXPECT_EQ(client_jar_path(cache, "../x").error().display(), "Download error: Invalid version id: ../x");
  EXPECT_EQ(*client_jar_path(cache, "1.14 Pre-Release 1"),
            cache / "versions/1.14 Pre-Release 1/1.14 Pre-Release 1.jar");
}

TEST_F(GameFiles, InstalledLoaderProfiles) {
  write_file(data / "forge.json", R"({"id":"forge-1","mainClass":"F","arguments":{"game":["--fml"]}})");
  auto forge = read_forge_profile(data / "forge.json");
  ASSERT_TRUE(forge);
  // The profile has no libraries key, which reads as an empty list and not as an error.
  EXPECT_TRUE(forge->libraries.empty());
  EXPECT_FALSE(forge->minecraft_arguments);
  EXPECT_EQ(game_arguments(forge->arguments), std::vector<std::string>{"--fml"});
  auto missing = read_forge_profile(data / "none.json");
  ASSERT_FALSE(missing);
  // Failures of the loader profiles are Launch errors, and the text ends with the system's message
  // and its number, 2 for a file that does not exist.
  EXPECT_EQ(missing.error().display(), "Launch error: Read Forge profile: No such file or directory (os error 2)");
  write_file(data / "neo.json", R"({"id":"n"})");
  auto neo = read_neoforge_installed_profile(data / "neo.json");
  ASSERT_FALSE(neo);
  // The absence of a field is known only at the closing brace, which is character 10 of
  // {"id":"n"}.
  EXPECT_EQ(neo.error().display(),
            "Launch error: Parse NeoForge profile: missing field `mainClass` at line 1 column 10");
}

TEST_F(GameFiles, ListMinecraftVersionsCommand) {
  app::AppState state(client);
  // Starts from the default hosts and then redirects the manifest address, so that the command
  // asks the fake host.
  state.hosts = net::Hosts::defaults();
  state.hosts.version_manifest_url = fake.manifest_url();
  // Folds success and failure into one string, with a prefix to keep them apart, so each
  // expectation below is a single comparison.
  auto call = [&](const std::string& args) {
    auto r = app::commands::invoke_sync(state, "list_minecraft_versions", args);
    return r ? "ok:" + *r : "err:" + r.error();
  };
  // An absent flag, null and false all give releases only; true adds the snapshot, listed before
  // the release.
  EXPECT_EQ(call("{}"), "ok:[\"torv-fake-1.0\"]");
  EXPECT_EQ(call(R"({"includeSnapshots":null})"), "ok:[\"torv-fake-1.0\"]");
  EXPECT_EQ(call(R"({"includeSnapshots":false})"), "ok:[\"torv-fake-1.0\"]");
  EXPECT_EQ(call(R"({"includeSnapshots":true})"), "ok:[\"99w99a\",\"torv-fake-1.0\"]");
  fake.server().clear_log();
  // The arguments are checked before anything is fetched, as the empty log shows.
  EXPECT_TRUE(call(R"({"includeSnapshots":"yes"})").starts_with("err:invalid args `includeSnapshots`"));
  EXPECT_TRUE(fake.server().requests().empty());
  fake.set_file("/mc/game/version_manifest_v2.json", R"({"latest":{"release":"a","snapshot":"b"},"versions":[]})");
  // An empty version list is a valid answer, even though "latest" names versions that the list
  // does not hold.
  EXPECT_EQ(call(R"({"includeSnapshots":true})"), "ok:[]");
  state.hosts.version_manifest_url = kUnreachable;
  EXPECT_TRUE(call("{}").starts_with("err:Download error: Fetch version manifest: "));
}

}  // namespace
