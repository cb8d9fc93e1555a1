// Provisioning of a test run: the run kind, the stale scan, the server software, port and files,
// the client's server list and the run's jars.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/instance/directory.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/testrun/local_server.hpp"
#include "tests/loader/fixture.hpp"

namespace fs = std::filesystem;
using namespace torv;
using Json = nlohmann::json;

// Checks how an instance is classified into a run kind and what provisioning then leaves behind
// for it. The first test passes bare records to run_kind; the others send an input through
// testrun::provision_run and compare the returned value, the recorded events and the files on
// disk. They share a fixture whose input() must run before provision_run, because it writes the
// mods and the server list that the assertions look at afterwards.
TEST(RunKind, PluginLoadersFirstThenTheExactModSide) {
  using testrun::RunKind;
  using K = instance::ServerKind;
  struct Case {
    K loader;
    std::optional<std::string> side;
    RunKind kind;
  };
  // The loader decides before the side does: Spigot with "CLIENT" is still a plugin run. For mod
  // loaders the side is matched letter for letter, so "server" and "Both" fall through to
  // ClientOnly just as a missing side does.
  const Case cases[] = {
      {K::Paper, std::nullopt, RunKind::Plugin},        {K::Spigot, "CLIENT", RunKind::Plugin},
      {K::Fabric, "SERVER", RunKind::ServerMod},        {K::NeoForge, "BOTH", RunKind::ServerMod},
      {K::Fabric, "server", RunKind::ClientOnly},       {K::Fabric, "Both", RunKind::ClientOnly},
      {K::NeoForge, std::nullopt, RunKind::ClientOnly}, {K::Fabric, "CLIENT", RunKind::ClientOnly},
  };
  for (const auto& c : cases) {
    instance::InstanceRecord rec;
    rec.loader = c.loader;
    rec.mod_side = c.side;
    EXPECT_EQ(testrun::run_kind(rec), c.kind) << instance::server_kind_name(c.loader) << " " << c.side.value_or("-");
  }
}

namespace {

// The inputs made here hold pointers to the fixture's event sink, HTTP client and hosts, so an
// input must not outlive the fixture.
struct Provision : loader_test::LoaderFixture {
  runtime::RecordingEventSink events;
  // Members are initialised in declaration order: this path must stay above the two built from it.
  fs::path instance_dir = data / "instances/inst-1";
  fs::path game_dir = instance_dir / ".minecraft";
  fs::path server_dir = instance_dir / "server";
  // Port 1234 lies outside every range searched in these tests, so a list rewritten for a run
  // can't equal this one by chance.
  std::string old_servers_dat = instance::build_test_server_entry(1234);

  testrun::ProvisionInput input(instance::ServerKind loader, std::optional<std::string> side) {
    fs::create_directories(game_dir / "mods");
    torv::testing::write_file(game_dir / "mods/mod-v3.jar", "mod");
    // This jar and the text file are decoys: the upper-case extension and the non-jar must both
    // stay out of the server's folder.
    torv::testing::write_file(game_dir / "mods/OTHER.JAR", "upper");
    torv::testing::write_file(game_dir / "mods/notes.txt", "text");
    torv::testing::write_file(game_dir / "servers.dat", old_servers_dat);
    testrun::ProvisionInput in;
    in.reporter = launch::Reporter{&events, nullptr};
    in.http = &client;
    in.hosts = &hosts;
    in.data_dir = data.path();
    in.instance.id = "inst-1";
    in.instance.loader = loader;
    in.instance.mod_side = std::move(side);
    in.instance.mc_version = mc;
    in.instance.instance_dir = instance_dir.string();
    in.account_id = "acc-uuid";
    in.account_name = "Steve";
    // First port and number of ports: 27000 to 27299, clear of the 27400 to 27599 range used by
    // the port test.
    in.port_search = {27000, 300};
    return in;
  }

  // The progress steps as "step: detail".
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : events.named("launch-progress")) {
      auto p = Json::parse(e.payload);
      // get throws when a field is missing or isn't a string, so a malformed progress event fails
      // the test instead of being skipped.
      out.push_back(p["step"].get<std::string>() + ": " + p["detail"].get<std::string>());
    }
    return out;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& e : events.named("launch-log")) out.push_back(Json::parse(e.payload)["line"].get<std::string>());
    return out;
  }
  bool has_fabric_api(const fs::path& dir) const { return fs::exists(dir / catalogue.fabric_api().path); }
};

}  // namespace

TEST_F(Provision, EachRunKindSetsUpItsServerOrItsClientLoader) {
  using K = instance::ServerKind;
  struct Case {
    const char* name;
    K loader;
    std::optional<std::string> side;
    std::vector<std::string> steps;
    std::string main_class;  // the server's, or the client loader's
  };
  // The client-only case expects no server-cleanup step, since the stale scan belongs to server
  // runs.
  const std::vector<Case> cases = {
      {"spigot plugin",
       K::Spigot,
       std::nullopt,
       {"server-cleanup: Checking for stale test servers...", "server: Setting up Paper server..."},
       ""},
      {"fabric server mod",
       K::Fabric,
       "SERVER",
       {"server-cleanup: Checking for stale test servers...", "loader: Setting up Fabric server...",
        "fabric-api: Downloading Fabric API..."},
       "net.torv.fake.KnotServer"},
      {"neoforge server mod",
       K::NeoForge,
       "BOTH",
       {"server-cleanup: Checking for stale test servers...", "loader: Setting up NeoForge server..."},
       fake.neoforge_main_class()},
      {"fabric client only",
       K::Fabric,
       "server",
       {"loader: Setting up Fabric loader...", "fabric-api: Ensuring Fabric API..."},
       "net.torv.fake.KnotClient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one instance folder and one sink. Without this reset, a servers.dat,
    // ops.json or event from the previous case would break the absence checks; input() then
    // recreates the game files.
    fs::remove_all(instance_dir);
    events.clear();
    auto prov = testrun::provision_run(input(c.loader, c.side));
    ASSERT_TRUE(prov) << prov.error().display();
    // Compares the whole list, so an extra, missing or reordered step fails too.
    EXPECT_EQ(steps(), c.steps);
    EXPECT_TRUE(events.named("launch-error").empty());
    if (!prov->server) {
      // A client-only run touches no server folder and keeps the player's server list.
      ASSERT_TRUE(prov->client_loader);
      EXPECT_EQ(prov->client_loader->main_class, c.main_class);
      EXPECT_EQ(prov->client_loader->libraries.size(), fake.fabric_libraries().size());
      EXPECT_FALSE(fs::exists(server_dir));
      EXPECT_EQ(torv::testing::read_file(game_dir / "servers.dat"), old_servers_dat);
      EXPECT_TRUE(has_fabric_api(game_dir / "mods"));
      continue;
    }
    const auto& server = *prov->server;
    EXPECT_EQ(server.server_dir, server_dir);
    // Only the lower bound is fixed, because the port chosen depends on what is free on the
    // machine. The file checks below therefore build their expected content from server.port.
    EXPECT_GE(server.port, 27000);
    EXPECT_EQ(torv::testing::read_file(server_dir / "server.properties"),
              instance::build_server_properties(server.port));
    EXPECT_EQ(torv::testing::read_file(server_dir / "eula.txt"), "eula=true\r\n");
    EXPECT_EQ(torv::testing::read_file(game_dir / "servers.dat"), instance::build_test_server_entry(server.port));
    const fs::path jars = server_dir / (server.plugin ? "plugins" : "mods");
    EXPECT_EQ(torv::testing::read_file(jars / "mod-v3.jar"), "mod");
    EXPECT_FALSE(fs::exists(jars / "OTHER.JAR"));
    EXPECT_FALSE(fs::exists(jars / "notes.txt"));
    if (server.plugin) {
      // The Spigot case lands here as well: its server software is the Paper jar, kept in the
      // shared cache and not in the instance.
      EXPECT_EQ(server.server_jar.parent_path(), data / "cache/servers/paper" / mc);
      EXPECT_EQ(torv::testing::read_file(server.server_jar), fake.paper_jar());
      EXPECT_FALSE(fs::exists(server_dir / "ops.json"));
    } else {
      EXPECT_EQ(server.main_class, c.main_class);
      EXPECT_FALSE(server.loader_libraries.empty());
      EXPECT_EQ(torv::testing::read_file(server_dir / "ops.json"), instance::build_ops_json("acc-uuid", "Steve"));
      // Fabric servers get the API jar next to the mod; NeoForge servers must not.
      EXPECT_EQ(has_fabric_api(jars), c.loader == K::Fabric);
    }
  }
}

TEST_F(Provision, NoFreePortFailsAfterTheDownloadAndBeforeAnyServerFile) {
  auto in = input(instance::ServerKind::Paper, std::nullopt);
  // Picks a port that is free now, to be occupied below. If it returns 27400, the search is then
  // narrowed to {27400, 1} and has nothing left to try.
  auto taken = instance::find_free_server_port({27400, 200});
  ASSERT_TRUE(taken);
  // Something listens on the only port of the range.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*taken);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  in.port_search = {*taken, 1};
  auto prov = testrun::provision_run(in);
  ::close(fd);
  ASSERT_FALSE(prov);
  EXPECT_EQ(prov.error().display(), "No available port");
  // The failure must be reported exactly once, besides being returned.
  EXPECT_EQ(events.named("launch-error").size(), 1u);
  EXPECT_FALSE(fs::exists(server_dir));
  EXPECT_EQ(torv::testing::read_file(game_dir / "servers.dat"), old_servers_dat);
  // The last build in the fake's list is already cached, which shows that the download came before
  // the port search.
  EXPECT_TRUE(fs::exists(data / "cache/servers/paper" / mc / fake.paper_jar_name(fake.options().paper_builds.back())));
}

TEST_F(Provision, AFailingStaleScanOnlyAddsItsWarning) {
  auto in = input(instance::ServerKind::Paper, std::nullopt);
  // This folder is never created, so the scan fails with "No such file or directory", the os error
  // 2 in the expected line.
  in.proc_dir = data / "no-proc";
  auto prov = testrun::provision_run(in);
  ASSERT_TRUE(prov) << prov.error().display();
  EXPECT_TRUE(prov->server);
  auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[server-cleanup:warn] could not scan stale servers: Server error: scan stale test servers: No "
                      "such file or directory (os error 2)"),
            lines.end());
  // The warning belongs in launch-log only; a launch-error event would present the run as failed.
  EXPECT_TRUE(events.named("launch-error").empty());
}
