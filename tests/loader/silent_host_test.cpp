// The loaders' metadata requests against a host that takes the request and then sends nothing:
// each ends at the downloader's request low-speed window with a text that says so, instead of
// holding its caller (and the lock its caller holds) for as long as the host stays silent.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/loader/fabric.hpp"
#include "core/loader/forge.hpp"
#include "core/loader/neoforge.hpp"
#include "core/loader/paper.hpp"
#include "tests/loader/fixture.hpp"

using namespace torv;
using namespace torv::loader;
using namespace torv::loader_test;

namespace {

struct SilentHost : LoaderFixture {
  // The last timing is the low-speed window, and the one second set here is the "1s" in the
  // expected texts. The manager is built on the fixture's client, which exists by then because
  // base classes are constructed first.
  download::DownloadManager quick{client, download::DownloadTimings{std::chrono::milliseconds(1),
                                                                    std::chrono::seconds(5), std::chrono::seconds(1)}};
};

// Gives text in both cases, so a call that wrongly succeeds shows up as "no error" in a failed
// comparison instead of reading an error that is not there.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("no error") : r.error().display();
}

TEST_F(SilentHost, EachMetadataRequestEndsAtTheLowSpeedWindow) {
  // The server is kept per case because the Fabric API query goes to the catalogue's server and
  // the others to the loader one. The path is a pattern for the requests to silence, while request
  // and op are parts of the expected text.
  struct Case {
    const char* name;
    fakes::FakeServer& server;
    std::string path;
    std::string request;  // how the URL the text names starts
    std::string op;
    std::function<std::string()> call;
  };
  // With a single library, the one checksum request is the one that stalls. Its pattern ends in
  // .sha1, so the jar's own path is not silenced.
  FabricProfile one_library{"Main", {{"net.torv.fabric:fake-fabric-lib-0:1.0", fake.fabric_maven_url() + "/"}}};
  // The calls capture by reference and run inside this test, while the profile and the fixture are
  // still alive.
  const std::vector<Case> cases = {
      {"Fabric loader versions", fake.server(), "^/fabric-meta/.*", fake.fabric_meta_url() + "/", "Fabric meta",
       [&] { return error_of(resolve_fabric_loader_version(quick, hosts, mc)); }},
      {"a Fabric profile", fake.server(), "^/fabric-meta/.*", fake.fabric_meta_url() + "/", "Fabric profile",
       [&] { return error_of(fetch_fabric_profile(quick, hosts, mc, "1")); }},
      {"a Maven checksum", fake.server(), "^/fabric-maven/.*\\.sha1$",
       fake.fabric_maven_url() + "/net/torv/fabric/fake-fabric-lib-0/1.0/fake-fabric-lib-0-1.0.jar.sha1",
       "Fetch checksum " + fake.fabric_maven_url() +
           "/net/torv/fabric/fake-fabric-lib-0/1.0/fake-fabric-lib-0-1.0.jar.sha1",
       [&] { return error_of(download_fabric_libraries(cache, quick, one_library)); }},
      {"the Fabric API in the catalogue", catalogue.server(), "^/v2/.*", catalogue.api_url() + "/v2/",
       "Modrinth Fabric API query", [&] { return error_of(ensure_fabric_api(quick, hosts, mc, game_dir / "mods")); }},
      {"Forge promotions", fake.server(), "^/forge-files/.*", fake.forge_promotions_url() + "/", "Forge promotions",
       [&] { return error_of(install_forge(quick, hosts, data / "no-java", cache, game_dir, mc, std::nullopt, {})); }},
      {"NeoForge versions", fake.server(), "^/neoforge/.*", fake.neoforge_maven_url() + "/", "NeoForge meta",
       [&] { return error_of(resolve_neoforge_version(quick, hosts, "1.21.1")); }},
      {"Paper builds", fake.server(), "^/paper/.*", fake.paper_api_url() + "/", "PaperMC builds API",
       [&] { return error_of(download_paper_server(kPaperProject, mc, cache, quick, hosts)); }},
  };
  fakes::ScriptedReply silent;
  silent.route_answers = true;
  // Far longer than the one-second window, so the stall is reported well before the held reply
  // could arrive.
  silent.delay = std::chrono::seconds(30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.server.script("GET", c.path, silent);
    const std::string text = c.call();
    // Taken back before the next case, as several cases share one server and the first two even
    // share a pattern.
    c.server.unscript("GET", c.path);
    // For NeoForge this reads "Download error: NeoForge meta: error sending request for url ("
    // followed by the Maven address. Only the start of the URL is compared, so the rest of the
    // path may vary.
    EXPECT_TRUE(text.starts_with("Download error: " + c.op + ": error sending request for url (" + c.request)) << text;
    EXPECT_TRUE(text.ends_with("): stalled (no data for 1s)")) << text;
  }
}

}  // namespace
