// The pieces of a party deployment that need no platform: the mods a bundle lists, the progress
// payload, the announcement summary and the names files and profiles get.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/os/owner.hpp"
#include "core/parties/deploy/apply.hpp"
#include "core/parties/deploy/platform.hpp"
#include "core/parties/deploy/progress.hpp"
#include "core/parties/deploy/publish.hpp"
#include "core/parties/deploy/sources.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::parties;

namespace {

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(DeploySources, OnlyLowerCaseJarEntriesOfTheModsFolderItselfAreListed) {
  torv::testing::TempDir dir;
  const auto mods = dir.path() / "mods";
  for (const char* name : {"a.jar", "b.jar.disabled", "c.JAR", "notes.txt", ".jar", "extra/d.jar"}) touch(mods / name);
  std::filesystem::create_directories(mods / "folder.jar");
  auto listed = list_bundled_mod_jars(mods);
  std::vector<std::string> names;
  for (const auto& m : listed) {
    names.push_back(m.file_name);
    EXPECT_EQ(m.source, "bundle");
    EXPECT_FALSE(m.sha512 || m.modrinth_project_id || m.modrinth_version_id);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "folder.jar"}));
  EXPECT_TRUE(list_bundled_mod_jars(dir.path() / "missing").empty());
}

TEST(DeploySources, ProfileAndInstanceManifestsCarryTheirOwnFields) {
  profile::Profile p;
  p.id = "p1";
  p.name = "Pack";
  p.mc_version = "1.20.1";
  p.loader = profile::LoaderKind::Vanilla;
  p.game_dir = "/nowhere/p1/.minecraft";
  auto ps = profile_deploy_source("party-1", p);
  EXPECT_EQ(ps.root, "/nowhere/p1/.minecraft");
  EXPECT_EQ(ps.manifest.loader, "vanilla");
  EXPECT_EQ(ps.manifest.mod_name, "Pack");
  EXPECT_FALSE(ps.manifest.loader_version || ps.manifest.generation_id || ps.manifest.mod_version);
  EXPECT_TRUE(ps.manifest.mods.empty());

  instance::InstanceRecord i;
  i.id = "i1";
  i.name = "Run";
  i.generation_id = "gen-1";
  i.mod_version = 7;
  i.mod_name = "My Mod";
  i.loader = instance::ServerKind::Paper;
  i.instance_dir = "/nowhere/i1";
  auto is = instance_deploy_source("party-1", i);
  EXPECT_EQ(is.root, "/nowhere/i1/.minecraft");
  EXPECT_EQ(is.manifest.kind, DeployableKind::Instance);
  EXPECT_EQ(is.manifest.loader, "paper");
  EXPECT_EQ(is.manifest.generation_id, "gen-1");
  EXPECT_EQ(is.manifest.mod_name, "My Mod");
  EXPECT_EQ(is.manifest.mod_version, 7);

  is.manifest.mods.resize(3);
  auto summary = summarize_deploy_manifest(is.manifest, 1048576);
  EXPECT_EQ(summary.modrinth_mods_count, 3);
  EXPECT_EQ(summary.size_bytes, 1048576);
  EXPECT_EQ(summary.generation_id, "gen-1");
  EXPECT_FALSE(summary.world_id);
}

TEST(DeployProgress, StageIsAnObjectThatCarriesTheByteTotalOnlyWhileBytesMove) {
  EXPECT_EQ(write_deploy_progress({"p", DeployStage::Uploading, std::nullopt, 0, 1048576}),
            R"({"party_id":"p","stage":{"stage":"uploading","bytes_total":1048576},"message":null,)"
            R"("bytes_done":0,"bytes_total":1048576})");
  EXPECT_EQ(write_deploy_progress({"p", DeployStage::Zipping, std::nullopt, 0, 0}),
            R"({"party_id":"p","stage":{"stage":"zipping"},"message":null,"bytes_done":0,"bytes_total":0})");
  EXPECT_EQ(write_deploy_progress({"p", DeployStage::Ready, "Synced deployment d", 5, 5}),
            R"({"party_id":"p","stage":{"stage":"ready"},"message":"Synced deployment d","bytes_done":5,)"
            R"("bytes_total":5})");
}

TEST(DeployNames, IdsFromOutsideNeverChooseAPath) {
  EXPECT_EQ(id_for_file_name("party-1_A"), "party-1_A");
  for (const char* id : {"", "../x", "a/b", "a.b", "caf\xc3\xa9"}) {
    const std::string name = id_for_file_name(id);
    EXPECT_EQ(name.size(), 64u) << id;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_EQ(id_for_file_name(std::string(129, 'a')).size(), 64u);
  // The bundle carries the process instance that writes it.
  EXPECT_EQ(deploy_bundle_path("/w", "p1"),
            std::filesystem::path("/w/party-p1-deploy." + torv::os::own_owner_tag() + ".zip"));
}

// The host of an address in a text is the transport's reading of it, and nothing else of the
// address shows: no user name or password, no query where a pre-signed address keeps its
// signature, "?" for what the transport would not read as a URL.
TEST(DeployNames, AnAddressInATextShowsItsHostAlone) {
  struct Case {
    std::string url, shown;
  };
  const Case cases[] = {
      {"https://storage.example/bucket/b.zip?X-Amz-Signature=abc123", "storage.example"},
      {"http://127.0.0.2?X-Amz-Signature=abc123", "127.0.0.2"},
      {"http://user:secret@127.0.0.2:9000/upload", "127.0.0.2"},
      {"https://key@Storage.Example:8443?token=abc", "storage.example"},
      {"https:@127.0.0.2:18084/upload", "?"},
      {"storage.example/upload?X-Amz-Signature=abc123", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host_for_log(c.url), c.shown) << c.url;
}

TEST(DeployNames, PartyProfileNameCutsAtEightBytesOnACharacterBoundary) {
  struct Case {
    std::string party_id, name;
  } cases[] = {
      {"abc", "Party abc bundle"},
      {"0123456789", "Party 01234567 bundle"},
      {"1234567\xc3\xa9xyz", "Party 1234567 bundle"},  // the cut falls inside "é"
      {"123456\xc3\xa9xyz", "Party 123456\xc3\xa9 bundle"},
  };
  for (const auto& c : cases) EXPECT_EQ(party_bundle_profile_name(c.party_id), c.name) << c.party_id;
}

}  // namespace
