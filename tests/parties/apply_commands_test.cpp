// A member's side of a party deployment through the commands: the pull that applies the party's
// current deployment, and what a synced launch starts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "app/src/wiring/services.hpp"
#include "core/download/checksum.hpp"
#include "core/parties/deploy/apply.hpp"
#include "core/profile/store.hpp"
#include "core/util/os_error.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/parties/deploy_fixture.hpp"
#include "tests/support/processes.hpp"

using namespace torv;
using namespace torv::testing;
using fakes::ScriptedReply;
using Json = nlohmann::ordered_json;

namespace {

// Publishes small zip bundles and manifests to a fake platform, has a member's app pull them by
// command, and checks the answer text, the database rows, the files on disk and the progress
// stages. The fixture's setup signs the member in and loads the party into the local list, which a
// pull needs before it accepts the party. A bundle then goes from storage to the cache folder, is
// checked against its digest, unpacked beside the game directory and swapped in. The failure tests
// apply a good bundle first or count rows, so that they can show nothing changed. The launch test
// writes the deployment row by hand, and the last test sweeps leftovers without any app.
std::string zip_of(const std::vector<ArchiveEntry>& entries) {
  // The folder and the counter last for the whole test program, so a later call gets a fresh path
  // (b1.zip, then b2.zip) and does not write over an earlier archive.
  static TempDir scratch;
  static int n = 0;
  const auto path = scratch / ("b" + std::to_string(++n) + ".zip");
  write_archive(path, "zip", entries);
  return read_file(path);
}

// Gives the digest in the form that the state row and the mismatch error carry, so tests can
// compare whole texts. Finishing consumes the hasher, hence the move.
std::string sha256(const std::string& bytes) {
  download::ChecksumHasher h(download::HashAlgorithm::sha256);
  h.update(bytes);
  return std::move(h).finish();
}

// Member order matters: the fake party service is built on the platform, and the app, declared
// after both, is destroyed before them.
struct MemberPull : ::testing::Test {
  fakes::FakePlatform platform;
  fakes::FakeParties parties{platform};
  std::unique_ptr<DeployApp> member;
  std::string party_id;

  void SetUp() override {
    add_platform_user(platform, "lead-token", kLeader);
    add_platform_user(platform, "mate-token", kMember);
    platform.start();
    party_id = parties.add_party("Crew", kLeader);
    parties.add_member(party_id, kMember);
    member = std::make_unique<DeployApp>(platform, kMember, "mate-token");
    // Fetching the party puts it in this device's list. Without this call a pull is refused, as
    // the test with the stranger app shows.
    member->ok("get_party", R"({"partyId":")" + party_id + "\"}");
  }

  // The extra text is pasted in just before the closing brace, so it must start with a comma, as
  // in ,"mod_name":"Pack". Nothing is escaped, so the values must not hold quotes.
  std::string manifest(const std::string& kind, const std::string& loader, const std::string& extra = "") {
    return R"({"schema_version":1,"party_id":")" + party_id + R"(","kind":")" + kind + R"(","loader":")" + loader +
           R"(","mc_version":"1.20.1")" + extra + "}";
  }
  // Makes the new deployment the party's current one and returns its id. A digest given here is
  // what the member checks the bundle against, which lets a test announce one that does not fit
  // the bytes.
  std::string publish(const std::string& bundle, const std::string& manifest_json,
                      const fakes::PlatformUser& by = kLeader,
                      const std::optional<std::string>& digest = std::nullopt) {
    return parties.publish_deployment(party_id, by.id, bundle, manifest_json, digest);
  }
  // Without an expected id the field is left out and the current deployment is taken. An empty
  // text is still sent, and is compared like any other id. The answer is "ok:" and a JSON value,
  // or "err:" and the error text.
  std::string pull(const std::optional<std::string>& expected = std::nullopt) {
    std::string args = R"({"partyId":")" + party_id + "\"";
    if (expected) args += R"(,"deploymentId":")" + *expected + "\"";
    return member->call("pull_party_deployment", args + "}");
  }
  // The query must be valid and yield one integer row, as COUNT(*) does, because the result is
  // unwrapped without a check.
  std::int64_t count(const std::string& query) {
    return *member->sql([&](state::Connection& c) { return c.query_one<std::int64_t>(query); });
  }
  // There are two layers to unwrap: the outer one fails on a database error, the inner one is
  // empty when no such profile exists. Either records a test failure and gives a blank profile, so
  // the caller can go on without reading an empty value.
  profile::Profile stored_profile(const std::string& id) {
    auto p = member->sql([&](state::Connection& c) { return profile::get_profile(c, id); });
    EXPECT_TRUE(p && *p);
    return p && *p ? **p : profile::Profile{};
  }
  std::filesystem::path profile_dir(const std::string& id) {
    return member->data_dir() / "profiles" / id / ".minecraft";
  }
  // Downloaded bundles held in the cache folder.
  std::vector<std::string> cached_bundles() {
    // The listed names are relative to the cache folder, so the prefix test matches only bundles
    // lying directly in it.
    std::vector<std::string> out;
    for (const auto& name : files_under(member->data_dir() / "cache"))
      if (name.starts_with("party-") && name.ends_with(".zip")) out.push_back(name);
    return out;
  }
  // Counts over all requests the platform has recorded since it started, so a zero proves that no
  // pull so far reached the download.
  std::size_t storage_gets() {
    std::size_t n = 0;
    for (const auto& r : platform.server().requests())
      if (r.method == "GET" && r.path.starts_with(fakes::FakePlatform::kStoragePrefix)) ++n;
    return n;
  }
};

// The first pull creates the profile, the second must find it again through the party and replace
// its contents.
TEST_F(MemberPull, AProfileDeploymentIsAppliedThenReusedAndOnlyTheBundleRemains) {
  const std::string first = zip_of({{"mods/a.jar", "A"}, {"config/c.txt", "c"}, {"torv.manifest.json", "{}"}});
  const std::string dep1 = publish(first, manifest("profile", "fabric", R"(,"mod_name":"Pack")"));
  const std::string r1 = pull(dep1);
  ASSERT_EQ(r1.substr(0, 3), "ok:") << r1;
  // The three characters of "ok:" are cut off; what remains is a JSON string holding the profile
  // id.
  const std::string profile_id = Json::parse(r1.substr(3));
  profile::Profile p = stored_profile(profile_id);
  EXPECT_EQ(p.name, "Pack");
  EXPECT_EQ(p.loader, profile::LoaderKind::Fabric);
  EXPECT_EQ(p.source_party_id, party_id);
  EXPECT_EQ(p.source_party_deployment_id, dep1);
  // The manifest file inside the zip is unpacked like any other file. Its content is just {}, so
  // the name and loader checked above came from the published manifest.
  EXPECT_EQ(files_under(profile_dir(profile_id)),
            (std::vector<std::string>{"config/c.txt", "mods/a.jar", "torv.manifest.json"}));
  // The row joined by bars: kind, a dash for the id this kind does not have, profile id,
  // deployment id, sequence 1, digest and status.
  EXPECT_EQ(member->state_row(party_id), "profile|-|" + profile_id + "|" + dep1 + "|1|" + sha256(first) + "|ready");
  EXPECT_EQ(member->stages(),
            (std::vector<std::string>{"pulling_manifest", "downloading", "verifying", "unzipping", "ready"}));
  const Json ready = Json::parse(member->app->events().named("party-deploy-progress").back().payload);
  EXPECT_EQ(ready["message"], "Synced deployment " + dep1);
  // Progress counts the bytes of the zip as downloaded, not the size of the unpacked files.
  EXPECT_EQ(ready["bytes_done"], first.size());
  EXPECT_EQ(member->app->state().party.deployment_id->get(), dep1);

  // A world played meanwhile is gone after the next apply; the same profile takes it.
  write_file(profile_dir(profile_id) / "saves" / "w" / "level.dat");
  const std::string second = zip_of({{"mods/b.jar", "B"}});
  const std::string dep2 = publish(second, manifest("profile", "vanilla", R"(,"mod_name":"Pack 2")"));
  EXPECT_EQ(pull(), "ok:\"" + profile_id + "\"");
  // The game directory is replaced, not merged: config/c.txt and mods/a.jar from the first bundle
  // are gone along with the played world.
  EXPECT_EQ(files_under(profile_dir(profile_id)), std::vector<std::string>{"mods/b.jar"});
  p = stored_profile(profile_id);
  EXPECT_EQ(p.name, "Pack 2");
  EXPECT_EQ(p.loader, profile::LoaderKind::Vanilla);
  EXPECT_EQ(p.source_party_deployment_id, dep2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile"), 1);
  // Checked after two applies, so neither the first bundle nor the second was kept.
  EXPECT_TRUE(cached_bundles().empty());
}

TEST_F(MemberPull, AnInstanceDeploymentMakesAProvisioningInstanceOnceAndReusesIt) {
  const std::string bundle = zip_of({{"mods/m.jar", "M"}});
  publish(bundle, manifest("instance", "paper"));
  const std::string r = pull();
  ASSERT_EQ(r.substr(0, 3), "ok:") << r;
  const std::string instance_id = Json::parse(r.substr(3));
  // Joining with || gives NULL as soon as one part is NULL, so the loader version needs IFNULL to
  // keep the rest of the row readable.
  auto row = *member->sql([&](state::Connection& c) {
    return c.query_one<std::string>(
        "SELECT name || '|' || generation_id || '|' || mod_version || '|' || loader || '|' || "
        "IFNULL(loader_version, 'NULL') || '|' || mod_name || '|' || status || '|' || instance_dir FROM instance");
  });
  // Without a mod_name in the manifest both names fall back to "Party deployment". The empty field
  // between the first two bars is generation_id, and an instance with that field empty is one the
  // synced launch refuses.
  EXPECT_EQ(row, "Party deployment||1|paper|NULL|Party deployment|provisioning|" +
                     (member->data_dir() / "instances" / instance_id).string());
  EXPECT_EQ(files_under(member->data_dir() / "instances" / instance_id / ".minecraft"),
            std::vector<std::string>{"mods/m.jar"});

  // The recorded instance takes the next deployment whatever its loader says.
  publish(zip_of({{"mods/n.jar", "N"}}), manifest("instance", "forge", R"(,"mod_name":"Other")"));
  // A first pull with forge is refused for an instance, as the next test shows. Success here means
  // the recorded instance is reused without its loader being held to that table.
  EXPECT_EQ(pull(), "ok:\"" + instance_id + "\"");
  EXPECT_EQ(count("SELECT COUNT(*) FROM instance"), 1);
  EXPECT_EQ(files_under(member->data_dir() / "instances" / instance_id / ".minecraft"),
            std::vector<std::string>{"mods/n.jar"});
}

// Loader names are matched with their case: "fabric" works for a profile elsewhere in these tests,
// while "FABRIC" is refused.
TEST_F(MemberPull, LoadersOutsideTheirKindsTableAreRefusedBeforeAnythingIsMade) {
  struct Case {
    std::string kind, loader, error;
  } cases[] = {
      {"instance", "forge", "Party error: Unsupported loader in deployment: forge"},
      {"instance", "Fabric", "Party error: Unsupported loader in deployment: Fabric"},
      {"profile", "paper", "Party error: Profile deployments don't support loader 'paper' yet"},
      {"profile", "FABRIC", "Party error: Profile deployments don't support loader 'FABRIC' yet"},
  };
  for (const auto& c : cases) {
    publish(zip_of({{"a.txt", "a"}}), manifest(c.kind, c.loader));
    EXPECT_EQ(pull(), "err:" + c.error);
  }
  // Counts cannot be negative, so a zero sum means that both tables are empty after all four
  // refusals.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instance") + count("SELECT COUNT(*) FROM profile"), 0);
  // The folder may exist as long as it is empty. The existence test comes first because is_empty
  // throws on a missing path.
  EXPECT_FALSE(std::filesystem::exists(member->data_dir() / "instances") &&
               !std::filesystem::is_empty(member->data_dir() / "instances"));
  EXPECT_EQ(member->state_row(party_id), "");
}

// The party list of this device never held the party: the pull says so and makes nothing.
TEST_F(MemberPull, APartyMissingFromTheLocalListIsRefusedBeforeAnythingIsMade) {
  for (const std::string kind : {"instance", "profile"}) {
    SCOPED_TRACE(kind);
    publish(zip_of({{"mods/m.jar", "M"}}), manifest(kind, kind == "instance" ? "paper" : "fabric"));
    // The same user and token as the fixture's member, but this app never fetched the party. Only
    // its local list differs, so sign-in and membership cannot be the cause of the refusal.
    auto stranger = std::make_unique<DeployApp>(platform, kMember, "mate-token");
    std::string args = R"({"partyId":")" + party_id + "\"}";
    EXPECT_EQ(stranger->call("pull_party_deployment", args),
              "err:Party error: Party " + party_id +
                  " is not in this device's party list; open the party list to refresh it, then pull again");
    // Both counts are added inside one query because the callback hands back a single integer.
    EXPECT_EQ(*stranger->sql([](state::Connection& c) {
      return c.query_one<std::int64_t>("SELECT (SELECT COUNT(*) FROM instance) + (SELECT COUNT(*) FROM profile)");
    }),
              0);
    EXPECT_FALSE(std::filesystem::exists(stranger->data_dir() / "instances") &&
                 !std::filesystem::is_empty(stranger->data_dir() / "instances"));
  }
}

TEST_F(MemberPull, AWrongExpectedIdOrAnAnnouncerOtherThanTheLeaderChangesNothing) {
  const std::string by_leader = publish(zip_of({{"a.txt", "a"}}), manifest("profile", "fabric"));
  EXPECT_EQ(pull("other"), "err:Party error: Current deployment (" + by_leader +
                               ") doesn't match announced (other); reannouncing may be needed");
  // An empty expected id is not taken as "no id given": it is compared, fails, and shows as () in
  // the text.
  EXPECT_EQ(pull(""), "err:Party error: Current deployment (" + by_leader +
                          ") doesn't match announced (); reannouncing may be needed");
  // One entry for each of the two refused pulls: both stop after reading the manifest, before any
  // "downloading" report.
  EXPECT_EQ(member->stages(), (std::vector<std::string>{"pulling_manifest", "pulling_manifest"}));

  // The expected id matches this time, so the refusal can come only from who announced the
  // deployment.
  const std::string by_member = publish(zip_of({{"a.txt", "a"}}), manifest("profile", "fabric"), kMember);
  EXPECT_EQ(pull(by_member), "err:Party error: Deployment " + by_member + " was not announced by the party leader");
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile"), 0);
  // Covers all three pulls above: the id and the announcer are checked before a byte of the bundle
  // is fetched.
  EXPECT_EQ(storage_gets(), 0u);
  EXPECT_EQ(member->app->state().party.deployment_id->get(), std::nullopt);
}

TEST_F(MemberPull, BundleFaultsLeaveTheLastGoodSetupAsItWas) {
  const std::string good = zip_of({{"mods/a.jar", "A"}, {"options.txt", "o"}});
  publish(good, manifest("profile", "fabric"));
  const std::string profile_id = Json::parse(pull().substr(3));
  const auto before = files_under(profile_dir(profile_id));
  ASSERT_EQ(before, (std::vector<std::string>{"mods/a.jar", "options.txt"}));

  const std::string other = zip_of({{"mods/x.jar", "X"}});
  // The reply carries 10 bytes but announces the full length, so the read ends early and fails as
  // a transfer, before the digest is compared.
  ScriptedReply cut{200, other.substr(0, 10), "application/zip"};
  cut.announced_length = other.size();
  // An empty digest lets the bundle pass verification, so "not a zip" and "escaping entry" get as
  // far as unpacking. An empty storage reply serves the published bundle. Only the start of the
  // error is held, since its end may be a library's own text.
  struct Case {
    std::string name, bundle;
    std::optional<std::string> digest;
    std::optional<ScriptedReply> storage;
    std::string error_start;
  } cases[] = {
      {"wrong bytes", other, sha256(good), std::nullopt,
       "Party error: deployment zip hash mismatch: expected " + sha256(good) + ", got " + sha256(other)},
      {"missing", other, std::nullopt, ScriptedReply{404, "<Error/>", "application/xml"},
       "HTTP error: deployment zip GET failed (404 Not Found)"},
      {"short body", other, std::nullopt, cut, "HTTP error: download_party_deployment_zip read: "},
      {"not a zip", "not a zip at all", std::nullopt, std::nullopt, "Instance error: "},
      {"escaping entry", zip_of({{"mods/ok.jar", "k"}, {"../evil.txt", "e"}}), std::nullopt, std::nullopt,
       "Instance error: Zip entry has unsafe path: ../evil.txt"},
  };
  for (const auto& c : cases) {
    // Set in every round, also when empty, so that the cut reply of "short body" does not carry
    // over to the cases after it.
    platform.script_storage_reply(c.storage);
    publish(c.bundle, manifest("profile", "fabric"), kLeader, c.digest);
    const std::string r = pull();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.rfind("err:" + c.error_start, 0), 0u) << c.name << ": " << r;
    EXPECT_EQ(files_under(profile_dir(profile_id)), before) << c.name;
    // No staging folder or moved-aside game directory stays beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile_dir(profile_id).parent_path()), {}), 1)
        << c.name;
    // From the game directory, or a staging folder beside it, "../evil.txt" would land in the
    // profile's own folder, so that is where to look.
    EXPECT_FALSE(std::filesystem::exists(member->data_dir() / "profiles" / profile_id / "evil.txt"));
    // The bundle's name carries its owner, so no later apply would reuse it: it never stays.
    EXPECT_EQ(cached_bundles().size(), 0u) << c.name;
    // Starts the next case with an empty cache, so a bundle left by one case is not counted
    // against another.
    std::filesystem::remove_all(member->data_dir() / "cache");
  }
}

// An apply whose swap of the game directory fails (the old one cannot move aside, or the new one
// cannot move in) fails with the swap's text and leaves the last good setup, nothing beside it
// and no bundle in the cache folder: the bundle's name carries its owner, the live window, so no
// sweep would take it before a restart.
TEST_F(MemberPull, AFailedSwapLeavesNoBundleInTheCache) {
  publish(zip_of({{"mods/a.jar", "A"}}), manifest("profile", "fabric"));
  const std::string profile_id = Json::parse(pull().substr(3));
  const auto before = files_under(profile_dir(profile_id));
  publish(zip_of({{"mods/b.jar", "B"}}), manifest("profile", "fabric"));
  // Calls the apply directly with the app's own database and data folder, because the command
  // offers no way to replace the rename.
  auto& state = member->app->state();
  parties::ApplyServices services{*state.db, app::platform_context(state), state.data_dir};
  for (const bool at_commit : {false, true}) {
    SCOPED_TRACE(at_commit ? "the commit rename" : "the stash rename");
    services.swap_rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      // The source name tells the renames apart. With at_commit false, moving .minecraft aside
      // fails at once (false == false). With it true, that move runs for real, the move of
      // .party-staging-… fails (true == true), and moving the old directory back is let through.
      if (from.filename().string().starts_with(".party-staging-") == at_commit) return EIO;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto applied = parties::ensure_parity(services, party_id, std::nullopt, "mate-token", {});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display(), "Party error: replace game dir: " + util::os_error_text(EIO));
    // The list still names mods/a.jar, not mods/b.jar. In the second round the old directory had
    // already been moved aside, so this also shows that it was put back.
    EXPECT_EQ(files_under(profile_dir(profile_id)), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile_dir(profile_id).parent_path()), {}), 1);
    EXPECT_EQ(cached_bundles(), std::vector<std::string>{});
  }
}

TEST_F(MemberPull, AnUpperCaseDigestIsAccepted) {
  parties.serve_upper_case_digest(true);
  const std::string bundle = zip_of({{"a.txt", "a"}});
  publish(bundle, manifest("profile", "forge"));
  const std::string r = pull();
  ASSERT_EQ(r.substr(0, 3), "ok:") << r;
  // The bars on both sides make the whole field match: the row holds the digest as the hasher
  // writes it, not in the upper case that was served.
  EXPECT_NE(member->state_row(party_id).find("|" + sha256(bundle) + "|"), std::string::npos);
}

TEST_F(MemberPull, NotSignedInAnswersTheSignInTextWithoutReports) {
  // Setup signed the member in, so the account row is removed here. The empty stage list below
  // shows that the sign-in check comes before the first progress report.
  ASSERT_TRUE(member->sql([](state::Connection& c) { return c.execute("DELETE FROM quillory_account"); }));
  EXPECT_EQ(pull(), "err:Not signed in to Quillory. Please sign in again.");
  EXPECT_TRUE(member->stages().empty());
}

TEST_F(MemberPull, TheSyncedLaunchSaysWhatItCannotStart) {
  // Writes the party's single deployment row. On a second call the conflict clause changes only
  // the kind and the two ids, so the status stays 'failed' throughout.
  auto set_row = [&](const std::string& kind, const std::optional<std::string>& instance_id,
                     const std::optional<std::string>& profile_id) {
    ASSERT_TRUE(member->sql([&](state::Connection& c) {
      return c.execute(
          "INSERT INTO party_deployment_state (party_id, deployment_id, sequence, zip_sha256, status, kind, "
          "instance_id, profile_id) VALUES (?1, 'd', 1, '', 'failed', ?2, ?3, ?4) ON CONFLICT(party_id) DO UPDATE SET "
          "kind = excluded.kind, instance_id = excluded.instance_id, profile_id = excluded.profile_id",
          party_id, kind, instance_id, profile_id);
    }));
  };
  // This instance exists but has an empty generation_id, which lets the last case get past the
  // lookup and fail on that field alone.
  ASSERT_TRUE(member->sql([](state::Connection& c) {
    return c.execute(
        "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name, instance_dir, "
        "status) VALUES ('blank', 'n', '', 1, '1.20.1', 'fabric', 'n', '/x/blank', 'created')");
  }));
  const std::string launch = R"({"partyId":")" + party_id + "\"}";
  // Asked before set_row has run, so the party has no deployment row yet.
  EXPECT_EQ(member->call("launch_synced_party_instance", launch), "err:No synced deployment for this party");
  // "Instance" comes with a valid instance id, so its refusal shows that the kind is matched with
  // its case.
  struct Case {
    std::string kind;
    std::optional<std::string> instance_id, profile_id;
    std::string error;
  } cases[] = {
      {"profile", std::nullopt, std::nullopt, "Synced row has kind=profile but no profile_id"},
      {"instance", std::nullopt, std::nullopt, "Synced row has kind=instance but no instance_id"},
      {"Instance", "blank", std::nullopt, "Unknown deployment kind: Instance"},
      {"file", std::nullopt, std::nullopt, "Unknown deployment kind: file"},
      {"instance", "blank", std::nullopt, "Synced instance has no generation_id \u2014 not launchable"},
  };
  for (const auto& c : cases) {
    set_row(c.kind, c.instance_id, c.profile_id);
    EXPECT_EQ(member->call("launch_synced_party_instance", launch), "err:" + c.error) << c.kind;
  }
  // A deleted instance leaves the row without an instance id.
  ASSERT_TRUE(member->sql([](state::Connection& c) { return c.execute("DELETE FROM instance"); }));
  // The last case left the row naming 'blank', so the delete had a link to clear.
  EXPECT_EQ(member->call("launch_synced_party_instance", launch),
            "err:Synced row has kind=instance but no instance_id");

  // What the row names goes to the profile launch or the mod launch, whatever the row's status;
  // without a game account both stop at their first step.
  ASSERT_TRUE(member->sql([](state::Connection& c) {
    // Unlike 'blank', this instance has a generation_id, so the launch gets past that check and on
    // to the account step.
    return c.execute(
        "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name, instance_dir, "
        "status) VALUES ('run', 'n', 'gen-1', 1, '1.20.1', 'fabric', 'n', '/x/run', 'created')");
  }));
  const std::string profile_id = member->ok("create_profile", R"({"name":"P","mcVersion":"1.20.1"})")["id"];
  set_row("instance", "run", std::nullopt);
  EXPECT_EQ(member->call("launch_synced_party_instance", launch), "err:No Minecraft account. Add one in Accounts.");
  set_row("profile", std::nullopt, profile_id);
  EXPECT_EQ(member->call("launch_synced_party_instance", launch), "err:No Minecraft account. Add one in Accounts.");
}

}  // namespace

// What applies cut off by a kill left beside the game directories of a party instance and of a
// party profile is mended at the next start; a live process's apply is left alone.
TEST(DeployLeftovers, KilledAppliesAreMendedAtStart) {
  TempDir d;
  // The leftover names carry the pid of the process that made them, so an ended process's id marks
  // its leftovers as free to mend.
  const int dead = ended_process_id();
  const auto instance = d / "instances/i-1";
  const auto profile = d / "profiles/p-1";
  // Killed between the two renames: the old game directory only under the stash name.
  write_file(instance / fmt::format(".party-replaced-{}-k1-.minecraft", dead) / "options.txt", "old");
  // Killed while unpacking: the old game directory still in place.
  write_file(profile / ".minecraft/options.txt", "kept");
  write_file(profile / fmt::format(".party-staging-{}-k2", dead) / "options.txt", "part");
  // Pid 1 is running as long as the system is, so this staging folder belongs to a live process
  // and must stay.
  write_file(profile / ".party-staging-1-k3/options.txt", "live");

  // Two leftovers are dealt with: the stashed directory is moved back and the dead process's
  // staging folder is removed.
  EXPECT_EQ(parties::sweep_deploy_leftovers(d.path()), 2u);
  EXPECT_EQ(files_under(instance), std::vector<std::string>{".minecraft/options.txt"});
  // The content proves that the stashed directory itself came back, not that an empty one was made
  // in its place.
  EXPECT_EQ(read_file(instance / ".minecraft/options.txt"), "old");
  EXPECT_EQ(files_under(profile),
            (std::vector<std::string>{".minecraft/options.txt", ".party-staging-1-k3/options.txt"}));
}
