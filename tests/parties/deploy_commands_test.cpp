// The leader's side of a party deployment through the commands, against the fake platform's
// party model and storage.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "core/instance/store.hpp"
#include "core/profile/store.hpp"
#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/party/fake_party.hpp"
#include "tests/parties/deploy_fixture.hpp"
#include "tests/support/processes.hpp"

using namespace torv;
using namespace torv::testing;
using fakes::ScriptedReply;
using Json = nlohmann::ordered_json;

namespace {

struct LeaderDeploy : ::testing::Test {
  fakes::FakePlatform platform;
  fakes::FakeParties parties{platform};
  std::unique_ptr<DeployApp> leader;
  std::string party_id;

  void SetUp() override {
    add_platform_user(platform, "lead-token", kLeader);
    platform.start();
    leader = std::make_unique<DeployApp>(platform, kLeader, "lead-token");
    party_id = leader->ok("create_party", R"({"name":"Crew"})")["id"];
  }

  // A profile with a mod, a disabled mod, a world and files the bundle leaves out.
  std::string make_profile(const std::string& name = "Pack") {
    Json p = leader->ok("create_profile", R"({"name":")" + name + R"(","mcVersion":"1.20.1","loader":"fabric"})");
    const std::filesystem::path dir = p["game_dir"].get<std::string>();
    write_file(dir / "mods" / "a.jar", "jar-a");
    write_file(dir / "mods" / "b.jar.disabled", "jar-b");
    write_file(dir / "saves" / "w" / "level.dat", "level");
    write_file(dir / "logs" / "latest.log", "log");
    write_file(dir / "options.txt", "fov:1");
    return p["id"];
  }
  std::string deploy_args(const std::string& kind, const std::string& id) {
    return R"({"partyId":")" + party_id + R"(","deployableKind":")" + kind + R"(","deployableId":")" + id + "\"}";
  }
  std::size_t puts() {
    std::size_t n = 0;
    for (const auto& r : platform.server().requests())
      if (r.method == "PUT") ++n;
    return n;
  }
  std::filesystem::path work_dir() { return leader->data_dir() / "cache" / "party-deploys"; }
};

TEST_F(LeaderDeploy, AProfileIsZippedRegisteredUploadedCommittedAndRecorded) {
  const std::string profile_id = make_profile();
  parties.renumber_on_commit(true);
  Json result = leader->ok("deploy_to_party", deploy_args("profile", profile_id));

  ASSERT_EQ(parties.deployments().size(), 1u);
  const auto dep = parties.deployments()[0];
  // The result comes from the commit answer, which renumbered the deployment.
  EXPECT_EQ(result.dump(), R"({"deployment_id":")" + dep.id + R"(","sequence":)" + std::to_string(dep.sequence) + "}");
  EXPECT_TRUE(dep.id.ends_with("-c"));

  const std::string uploaded = *platform.object(dep.storage_key);
  std::filesystem::path unpacked;
  EXPECT_EQ(zip_entries(uploaded, &unpacked),
            (std::vector<std::string>{"mods/a.jar", "mods/b.jar.disabled", "options.txt", "saves/w/level.dat",
                                      "torv.manifest.json"}));
  const Json manifest = Json::parse(read_file(unpacked / "torv.manifest.json"));
  EXPECT_EQ(manifest["kind"], "profile");
  EXPECT_EQ(manifest["party_id"], party_id);
  EXPECT_EQ(manifest["mod_name"], "Pack");
  EXPECT_EQ(manifest["mods"].size(), 1u);

  // The register body: the uploaded length, the uploaded bytes' digest, manifest keys sorted.
  const std::string body = *parties.last_body("register_party_deployment");
  const Json reg = Json::parse(body);
  EXPECT_EQ(reg["size_bytes"], uploaded.size());
  EXPECT_EQ(reg["zip_sha256"], dep.zip_sha256);
  std::vector<std::string> keys;
  for (const auto& [k, v] : reg["manifest"].items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "generation_id");
  EXPECT_LT(body.find("\"zip_sha256\""), body.find("\"size_bytes\""));

  // Nothing stays behind: no manifest file in the game directory, no bundle.
  EXPECT_FALSE(
      std::filesystem::exists(leader->data_dir() / "profiles" / profile_id / ".minecraft" / "torv.manifest.json"));
  EXPECT_TRUE(files_under(work_dir()).empty());

  EXPECT_EQ(leader->state_row(party_id),
            "profile|-|" + profile_id + "|" + dep.id + "|" + std::to_string(dep.sequence) + "||ready");
  EXPECT_EQ(leader->app->state().party.deployment_id->get(), dep.id);

  const std::string size = std::to_string(uploaded.size());
  std::vector<std::string> payloads;
  for (const auto& e : leader->app->events().named("party-deploy-progress")) payloads.push_back(e.payload);
  const std::string p = R"({"party_id":")" + party_id + R"(","stage":)";
  EXPECT_EQ(payloads,
            (std::vector<std::string>{
                p + R"({"stage":"zipping"},"message":null,"bytes_done":0,"bytes_total":0})",
                p + R"({"stage":"registering"},"message":null,"bytes_done":0,"bytes_total":)" + size + "}",
                p + R"({"stage":"uploading","bytes_total":)" + size +
                    R"(},"message":null,"bytes_done":0,"bytes_total":)" + size + "}",
                p + R"({"stage":"committing"},"message":null,"bytes_done":)" + size + R"(,"bytes_total":)" + size + "}",
                p + R"({"stage":"done"},"message":null,"bytes_done":)" + size + R"(,"bytes_total":)" + size + "}",
            }));
}

TEST_F(LeaderDeploy, AnInstanceDeploysItsMinecraftFolderAndAnEarlierDigestStays) {
  const auto dir = leader->data_dir() / "instances" / "inst-1";
  write_file(dir / ".minecraft" / "mods" / "mymod.jar", "mod");
  write_file(dir / ".minecraft" / "crash-reports" / "c.txt", "crash");
  write_file(dir / "server" / "server.jar", "outside the game folder");
  instance::InstanceRecord row;
  row.id = "inst-1";
  row.name = "Run";
  row.generation_id = "gen-7";
  row.mod_version = 3;
  row.mc_version = "1.20.1";
  row.mod_name = "My Mod";
  row.instance_dir = dir.string();
  ASSERT_TRUE(leader->sql([&](state::Connection& c) { return instance::upsert_instance(c, row); }));
  // An earlier pull on this machine left its digest.
  ASSERT_TRUE(leader->sql([&](state::Connection& c) {
    return c.execute(
        "INSERT INTO party_deployment_state (party_id, deployment_id, sequence, zip_sha256, detail) "
        "VALUES (?1, 'old', 1, 'abc', 'note')",
        party_id);
  }));

  Json result = leader->ok("deploy_to_party", deploy_args("instance", "inst-1"));
  const auto dep = parties.deployments().back();
  EXPECT_EQ(result["deployment_id"], dep.id);
  EXPECT_EQ(zip_entries(*platform.object(dep.storage_key)),
            (std::vector<std::string>{"mods/mymod.jar", "torv.manifest.json"}));
  const Json manifest = Json::parse(dep.manifest_json);
  EXPECT_EQ(manifest["generation_id"], "gen-7");
  EXPECT_EQ(manifest["mod_version"], 3);
  EXPECT_EQ(manifest["kind"], "instance");
  EXPECT_EQ(leader->state_row(party_id),
            "instance|inst-1|-|" + dep.id + "|" + std::to_string(dep.sequence) + "|abc|ready");
  auto detail = leader->sql([&](state::Connection& c) {
    return c.query_one<std::optional<std::string>>("SELECT detail FROM party_deployment_state");
  });
  EXPECT_EQ(*detail, std::nullopt);
}

TEST_F(LeaderDeploy, TheCommandsOwnChecksAnswerPlainTexts) {
  const std::string profile_id = make_profile();
  struct Case {
    std::string args, error;
  } cases[] = {
      {deploy_args("Profile", profile_id), "unknown deployable kind: Profile"},
      {deploy_args("profile", "nope"), "Profile nope not found"},
      {deploy_args("instance", "nope"), "Instance nope not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(leader->call("deploy_to_party", c.args), "err:" + c.error);
  EXPECT_TRUE(leader->stages().empty());
  EXPECT_TRUE(parties.deployments().empty());
}

TEST_F(LeaderDeploy, AFailedStepEndsTheReportsAndTheCommandCarriesTheError) {
  const std::string profile_id = make_profile();
  platform.script("POST", "^/api/torv/parties/[^/]+/deployments$", ScriptedReply{403, "not the leader", "text/plain"});
  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)),
            "err:HTTP error: register_party_deployment (403 Forbidden): not the leader");
  EXPECT_EQ(leader->stages(), (std::vector<std::string>{"zipping", "registering"}));
  // The bundle stays for the next deploy to overwrite; the manifest file is gone.
  EXPECT_EQ(files_under(work_dir()).size(), 1u);
  EXPECT_EQ(leader->state_row(party_id), "");
  platform.unscript("POST", "^/api/torv/parties/[^/]+/deployments$");

  // A file whose name is not UTF-8 cannot be zipped.
  leader->app->events().clear();
  write_file(leader->data_dir() / "profiles" / profile_id / ".minecraft" / "bad\xff.txt");
  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)),
            "err:Instance error: Non-UTF8 path in instance");
  EXPECT_EQ(leader->stages(), std::vector<std::string>{"zipping"});
  EXPECT_FALSE(
      std::filesystem::exists(leader->data_dir() / "profiles" / profile_id / ".minecraft" / "torv.manifest.json"));

  // A setup whose folder is gone fails before anything is written.
  leader->app->events().clear();
  std::filesystem::remove_all(leader->data_dir() / "cache" / "party-deploys");
  std::filesystem::remove_all(leader->data_dir() / "profiles" / profile_id);
  const std::string missing = (leader->data_dir() / "profiles" / profile_id / ".minecraft").string();
  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)),
            "err:Party error: .minecraft dir missing for Profile Pack (" + missing + ")");
  EXPECT_TRUE(leader->stages().empty());
  EXPECT_FALSE(std::filesystem::exists(work_dir()));
}

// The register answer's upload address reads as https to a careless eye; libcurl reads
// "https:@127.0.0.2:<port>/upload" as the user name "https" and plain http to 127.0.0.2. The bundle
// (the leader's game folder, its config files included) must not go out that way.
TEST_F(LeaderDeploy, AnUploadAddressTheTransportReadsAsPlainHttpElsewhereIsRefused) {
  const std::string profile_id = make_profile();
  fakes::FakeServer elsewhere(fakes::FakeServer::Scheme::Http, "127.0.0.2");
  elsewhere.start();
  parties.answer_upload_url("https:@127.0.0.2:" + std::to_string(elsewhere.port()) + "/upload");
  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)),
            "err:Party error: refusing to upload the deployment over plain HTTP to ?");
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(puts(), 0u);
  EXPECT_EQ(leader->stages(), (std::vector<std::string>{"zipping", "registering"}));

  // The storage's own https address still takes the bundle.
  parties.answer_upload_url(std::nullopt);
  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)).substr(0, 3), "ok:");
  EXPECT_EQ(puts(), 1u);
}

// The upload address is on this machine, so plain http may carry the bundle there; a redirect
// from it to plain http elsewhere would send the bundle across the network in the clear. Such a
// hop fails the upload with the text the address gets when it is named directly, and nothing
// reaches the other host; a hop to https or this machine is followed, the bundle sent again.
TEST_F(LeaderDeploy, AnUploadRedirectIsHeldToTheRuleOfTheUploadAddress) {
  const std::string profile_id = make_profile();
  fakes::FakeServer elsewhere(fakes::FakeServer::Scheme::Http, "127.0.0.2");
  elsewhere.on("PUT", "/upload", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  elsewhere.start();
  // Where the upload address sends the bundle on; empty: the platform's storage for the
  // deployment just registered.
  int status = 307;
  std::string location;
  fakes::FakeServer moved;
  moved.on("PUT", "/upload", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location",
                   location.empty() ? platform.storage_url(parties.deployments().back().storage_key) : location);
  });
  moved.start();
  parties.answer_upload_url(moved.url("/upload"));

  location = "http://127.0.0.2:" + std::to_string(elsewhere.port()) + "/upload?X-Signature=s";
  for (int code : {307, 308}) {
    status = code;
    EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)),
              "err:Party error: refusing to upload the deployment over plain HTTP to 127.0.0.2")
        << code;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(moved.count("/upload"), 2u);  // one attempt each: a refused hop is not tried again

  // To the storage on this machine: followed, with the whole bundle again.
  status = 307;
  location.clear();
  ASSERT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)).substr(0, 3), "ok:");
  const auto uploaded = platform.object(parties.deployments().back().storage_key);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(zip_entries(*uploaded).size(), 5u);
  EXPECT_EQ(moved.requests().back().body, *uploaded);
}

// A redirect from the upload address to an address the transport cannot read at all (a port past
// 65535) is no plain-http address the rule refuses: the upload fails saying what is wrong with it.
TEST_F(LeaderDeploy, AnUploadRedirectToAnAddressThatCannotBeReadSaysSo) {
  const std::string profile_id = make_profile();
  fakes::FakeServer moved;
  moved.on("PUT", "/upload", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "http://127.0.0.1:99999/upload?X-Signature=s");
  });
  moved.start();
  parties.answer_upload_url(moved.url("/upload"));
  const std::string out = leader->call("deploy_to_party", deploy_args("profile", profile_id));
  EXPECT_TRUE(out.starts_with("err:HTTP error: upload_party_deployment_zip send (")) << out;
  EXPECT_TRUE(out.ends_with(": redirect to an address that cannot be read: http://127.0.0.1:99999/upload")) << out;
  // Refused, not failed on the way: it is not tried again.
  EXPECT_NE(out.find("attempt 1/"), std::string::npos) << out;
  EXPECT_EQ(moved.count("/upload"), 1u);
}

// Two processes publishing to one party (the window and torv-command) write bundles of their own:
// one being uploaded by another process that runs stays whole, and the bundles left by processes
// that are gone (a kill, a failed step, an older version's name without an owner) go at the next
// publish.
TEST_F(LeaderDeploy, APublishWritesABundleOfItsOwnAndClearsThoseOfGoneProcesses) {
  const std::string profile_id = make_profile();
  torv::testing::LiveChild other;
  const std::string stem = "party-" + party_id + "-deploy";
  const std::string live =
      fmt::format("{}.{}.zip", stem, instance_tag(other.pid(), torv::testing::start_time_of(other.pid())));
  const std::vector<std::string> gone = {
      fmt::format("{}.{}.zip", stem, instance_tag(torv::testing::ended_process_id(), 1)),
      stem + ".zip",
  };
  write_file(work_dir() / live, "being uploaded");
  for (const auto& name : gone) write_file(work_dir() / name, "left");

  ASSERT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)).substr(0, 3), "ok:");
  EXPECT_EQ(read_file(work_dir() / live), "being uploaded");
  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(work_dir() / name)) << name;
  EXPECT_EQ(files_under(work_dir()), std::vector<std::string>{live});
}

TEST_F(LeaderDeploy, OnlyATransportFailureIsTriedAgain) {
  const std::string profile_id = make_profile();
  // A body announced longer than sent: the connection closes mid-answer.
  ScriptedReply cut{200, "partial", "text/plain"};
  cut.announced_length = 1000;
  struct Case {
    std::vector<ScriptedReply> replies;
    std::size_t expected_puts;
    std::string error;  // empty: success
  } cases[] = {
      {{cut}, 2, ""},
      {{cut, cut}, 2, "upload_party_deployment_zip send ("},
      {{ScriptedReply{403, "expired", "text/plain"}},
       1,
       "HTTP error: deployment zip PUT failed (403 Forbidden): expired"},
      {{ScriptedReply{500, "oops", "text/plain"}},
       1,
       "HTTP error: deployment zip PUT failed (500 Internal Server Error): oops"},
  };
  for (const auto& c : cases) {
    platform.server().clear_log();
    platform.script_storage_puts(c.replies);
    std::string r = leader->call("deploy_to_party", deploy_args("profile", profile_id));
    EXPECT_EQ(puts(), c.expected_puts) << r;
    if (c.error.empty()) {
      EXPECT_EQ(r.substr(0, 3), "ok:") << r;
    } else {
      EXPECT_NE(r.find(c.error), std::string::npos) << r;
    }
    for (const auto& req : platform.server().requests()) {
      if (req.method != "PUT") continue;
      EXPECT_EQ(req.headers.count("authorization"), 0u);
    }
  }
  platform.script_storage_puts({cut, cut});
  std::string r = leader->call("deploy_to_party", deploy_args("profile", profile_id));
  EXPECT_NE(r.find("bytes, attempt 2/2): "), std::string::npos) << r;
}

TEST_F(LeaderDeploy, APartyMissingFromTheCacheFailsAfterTheCommitAndAnnouncesNothing) {
  const std::string profile_id = make_profile();
  ASSERT_TRUE(leader->sql([&](state::Connection& c) { return parties::delete_cached_party(c, party_id); }));
  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", profile_id)), "err:FOREIGN KEY constraint failed");
  ASSERT_EQ(parties.deployments().size(), 1u);
  EXPECT_EQ(parties.deployments()[0].status, "committed");
  EXPECT_EQ(leader->app->state().party.deployment_id->get(), std::nullopt);
}

TEST_F(LeaderDeploy, ASecondDeployToTheSamePartyOrOfTheSameSetupWaitsItsTurn) {
  const std::string profile_id = make_profile();
  const std::string other_id = make_profile("Other");
  const std::string second_party = leader->ok("create_party", R"({"name":"Two"})")["id"];
  // The platform holds the first registration while the others are tried.
  ScriptedReply held{503, "busy", "text/plain"};
  held.delay = std::chrono::milliseconds(1500);
  platform.script("POST", "/api/torv/parties/" + party_id + "/deployments", held);
  auto first = std::async(std::launch::async,
                          [&] { return leader->call("deploy_to_party", deploy_args("profile", profile_id)); });
  while (platform.server().count("/api/torv/parties/" + party_id + "/deployments") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(leader->call("deploy_to_party", deploy_args("profile", other_id)),
            "err:A deploy to this party is already running");
  const std::string other_party_args =
      R"({"partyId":")" + second_party + R"(","deployableKind":"profile","deployableId":")" + profile_id + "\"}";
  EXPECT_EQ(leader->call("deploy_to_party", other_party_args), "err:A deploy of this setup is already running");
  EXPECT_EQ(first.get().substr(0, 4), "err:");
  // Both run once the first is over.
  EXPECT_EQ(leader->call("deploy_to_party", other_party_args).substr(0, 3), "ok:");
}

TEST(LeaderDeployRoom, AnnouncementAndReadyGoOutOnTheOpenConnectionWhateverItsParty) {
  fakes::FakePlatform platform;
  fakes::FakeParties parties{platform};
  fakes::FakePartyService room;
  add_platform_user(platform, "lead-token", kLeader);
  platform.start();
  room.start();
  DeployApp leader(platform, kLeader, "lead-token", room.base_url());
  const std::string party_id = leader.ok("create_party", R"({"name":"Crew"})")["id"];
  Json p = leader.ok("create_profile", R"({"name":"Pack","mcVersion":"1.20.1"})");
  ASSERT_EQ(leader.call("start_party_realtime", R"({"partyId":"another-party"})"), "ok:null");
  ASSERT_TRUE(room.wait_until([&] { return room.open_connections() == 1; }));

  Json result =
      leader.ok("deploy_to_party", R"({"partyId":")" + party_id + R"(","deployableKind":"profile","deployableId":")" +
                                       p["id"].get<std::string>() + "\"}");
  const std::string dep = result["deployment_id"];
  auto of_type = [&](const std::string& type) {
    std::vector<std::string> out;
    for (const auto& t : room.received_texts())
      if (t.find(R"("type":")" + type + "\"") != std::string::npos) out.push_back(t);
    return out;
  };
  ASSERT_TRUE(room.wait_until([&] { return of_type("parity_status").size() == 1; }));
  ASSERT_EQ(of_type("announce_deployment").size(), 1u);
  EXPECT_EQ(Json::parse(of_type("announce_deployment")[0])["deployment_id"], dep);
  EXPECT_EQ(of_type("parity_status")[0], R"({"type":"parity_status","deployment_id":")" + dep +
                                             R"x(","status":"ready","detail":"leader (source of deploy)"})x");
  leader.call("stop_party_realtime");
}

TEST_F(LeaderDeploy, DeployablesListInstancesFirstThenOwnProfiles) {
  EXPECT_EQ(leader->call("list_deployables"), "ok:[]");
  const std::string profile_id = make_profile();
  instance::InstanceRecord row;
  row.id = "inst-1";
  row.name = "Run";
  row.mc_version = "1.21";
  row.loader = instance::ServerKind::Paper;
  row.instance_dir = (leader->data_dir() / "instances" / "inst-1").string();
  ASSERT_TRUE(leader->sql([&](state::Connection& c) -> Result<void> {
    TORV_TRY_VOID(instance::upsert_instance(c, row));
    // Older than the profile, listed first all the same.
    TORV_TRY_VOID(c.execute("UPDATE instance SET updated_at = 1"));
    return {};
  }));
  // A profile synced from a party is not the player's own.
  ASSERT_TRUE(leader->sql([&](state::Connection& c) {
    return profile::create_party_profile(c, leader->data_dir() / "profiles", "Synced", "1.20.1",
                                         profile::LoaderKind::Vanilla, std::nullopt, party_id, "d");
  }));
  EXPECT_EQ(leader->call("list_deployables"),
            R"(ok:[{"kind":"instance","id":"inst-1","name":"Run","mc_version":"1.21","loader":"paper",)"
            R"("loader_version":null},{"kind":"profile","id":")" +
                profile_id + R"(","name":"Pack","mc_version":"1.20.1","loader":"fabric","loader_version":null}])");
}

}  // namespace
