#include "tests/fakes/world.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/crash/fake_crash.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/microsoft/fake_microsoft.hpp"
#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"
#include "tests/fakes/party/fake_party.hpp"
#include "tests/fakes/platform/chat.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/parties.hpp"
#include "tests/fakes/platform/worlds.hpp"
#include "tests/fakes/releases/fake_releases.hpp"
#include "tests/fakes/web_experience/fake_web_experience.hpp"

namespace torv::fakes {

namespace {
struct FakeRow {
  const char* name;
  std::function<RunningFake(const FakeWorldOptions&)> start;
};

template <class Fake>
RunningFake running(const char* name, std::shared_ptr<Fake> fake) {
  auto env = fake->env();
  return RunningFake{name, std::move(env), std::move(fake)};
}

// The small version serves the fake game of tests/fixtures/java when it was built, so a game
// launched against the fake world records how it was started.
// One line per received upload or report on standard output, so a person (or a script) can
// watch what Torv sends; written as a shell comment, so the output can still be sourced.
void print_line(const char* what, const std::string& body) {
  std::printf("# %s: %s\n", what, body.c_str());
  std::fflush(stdout);
}

FakeVersionOptions small_version() {
  FakeVersionOptions o;
#ifdef TORV_FAKE_GAME_DIR
  const std::filesystem::path dir = TORV_FAKE_GAME_DIR;
  std::error_code ec;
  if (!dir.empty() && std::filesystem::is_regular_file(dir / "fake-client.jar", ec)) {
    o.game_client_jar = (dir / "fake-client.jar").string();
    o.game_library_jar = (dir / "fake-library.jar").string();
  }
#endif
  return o;
}

const std::vector<FakeRow>& fake_table() {
  static const std::vector<FakeRow> rows = {
      {"mojang",
       [](const FakeWorldOptions& o) {
         return running("mojang",
                        std::make_shared<FakeMojang>(o.large_version ? FakeVersionOptions::large() : small_version()));
       }},
      {"adoptium",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeAdoptium>();
         fake->start();
         return RunningFake{"adoptium", {{"TORV_ADOPTIUM_URL", fake->base_url()}}, fake};
       }},
      {"microsoft",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeMicrosoft>();
         fake->start();
         const std::string url = fake->base_url();
         return RunningFake{"microsoft",
                            {{"TORV_MS_LOGIN_URL", url},
                             {"TORV_XBL_AUTH_URL", url},
                             {"TORV_XSTS_AUTH_URL", url},
                             {"TORV_MC_SERVICES_URL", url},
                             // Any id serves the fake; the real service needs one registered for Torv.
                             {"TORV_MS_CLIENT_ID", "torv-fake-client"}},
                            fake};
       }},
      {"loaders", [](const FakeWorldOptions&) { return running("loaders", std::make_shared<FakeLoaders>()); }},
      {"platform",
       [](const FakeWorldOptions&) {
         // Over HTTPS like the real platform: Torv reaches it only by trusting the test CA.
         struct Platform {
           FakePlatform platform{FakeServer::Scheme::Https};
           FakeWorlds worlds{platform};
           FakeParties parties{platform};
           FakeChat chat{platform};
           // The party realtime service knows the platform's users by their tokens.
           FakePartyService party_service{FakePartyService::Scheme::Wss, [this](const std::string& authorization) {
                                            return platform_caller(platform, authorization);
                                          }};
         };
         auto fake = std::make_shared<Platform>();
         fake->party_service.start();
         fake->worlds.seed_examples();
         fake->worlds.on_commit([](const std::string& body) { print_line("world pushed", body); });
         fake->platform.serve_mod_library();
         fake->platform.add_run_kind_mods("torv-fake-1.0");
         fake->platform.on_analytics_batch([](const std::string& body) { print_line("analytics batch", body); });
         // A Fabric experience on the small version, for installing and playing by hand.
         FakeRevision demo{"rev-1", "Fabric Demo", "torv-fake-1.0", "fabric", FakeExperiences::demo_jars(), {}};
         fake->platform.experiences().add("exp-fabric-demo", {demo});
         fake->platform.start();
         // Developer sign-in is how a person signs in to the fake platform.
         return RunningFake{"platform",
                            {{"TORV_API_URL", fake->platform.base_url()},
                             {"TORV_CLIENT_ID", FakePlatform::kClientId},
                             {"TORV_EXTRA_CA_FILE", test_tls().ca_file},
                             {"TORV_PARTY_WS_URL", fake->party_service.base_url()},
                             {"TORV_DEV_MODE", "1"}},
                            fake};
       }},
      {"web_experience",
       [](const FakeWorldOptions&) {
         // A web site with a Fabric manifest for the small version (Torv itself reads no variable
         // for it: the URL is for people and tests to pass to the web experience commands).
         auto fake = std::make_shared<FakeWebExperience>();
         fake->publish("/experiences/fabric-demo.json", {"fabric-demo", "web-1", FakeExperiences::demo_jars()});
         fake->start();
         return RunningFake{
             "web_experience", {{"TORV_FAKE_WEB_MANIFEST_URL", fake->url("/experiences/fabric-demo.json")}}, fake};
       }},
      {"modrinth",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeModrinth>();
         fake->seed_examples();
         return running("modrinth", fake);
       }},
      {"releases",
       [](const FakeWorldOptions&) {
         // A newer build of the launcher on the stable channel: the built `torv` itself, signed
         // with a key made now. Without the `minisign` tool there is no feed.
         if (!MinisignSigner::available()) return RunningFake{"releases (minisign not installed)", {}, nullptr};
         auto fake = std::make_shared<FakeReleases>();
         std::ifstream in(TORV_BUILT_LAUNCHER, std::ios::binary);
         std::ostringstream bytes;
         bytes << in.rdbuf();
         fake->publish("stable", FakeRelease{"99.0.0", "A newer build from the fake feed.", bytes.str()});
         fake->start();
         return running("releases", fake);
       }},
      {"crash",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeCrashService>();
         fake->on_report([](const std::string& body) { print_line("crash report", body); });
         fake->start();
         return RunningFake{"crash", {{"TORV_CRASH_DSN", fake->dsn()}}, fake};
       }},
  };
  return rows;
}
}  // namespace

std::vector<RunningFake> start_fake_world(const FakeWorldOptions& options) {
  std::vector<RunningFake> out;
  for (const auto& row : fake_table()) out.push_back(row.start(options));
  return out;
}

}  // namespace torv::fakes
