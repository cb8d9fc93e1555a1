#pragma once
// A fake of the mod-loader services on one loopback server, for the fake game version
// (tests/fakes/mojang, "torv-fake-1.0" by default):
//
//   /fabric-meta/v2/versions/loader/<mc>[/<loader>/profile/json]      Fabric meta
//   /fabric-maven/<artifact path>[.sha1]                               Fabric libraries
//   /neoforge/api/maven/versions/releases/net/neoforged/neoforge       NeoForge version list
//   /neoforge/releases/net/neoforged/neoforge/<v>/neoforge-<v>-installer.{json,jar}  (+ .sha256 of the jar)
//   /neoforge/releases/<library path>                                  NeoForge profile libraries
//   /forge-files/net/minecraftforge/forge/promotions_slim.json         Forge promotions
//   /forge-maven/net/minecraftforge/forge/<full>/forge-<full>-installer.jar[.sha1]
//   /paper/v2/projects/paper/versions/<mc>/builds[/<n>/downloads/<jar>]  PaperMC (the fake server jar)
//
// The catalogue's Fabric API project is served by tests/fakes/modrinth.
//
// The Forge and NeoForge installer artifacts are the fake installer jar (tests/fixtures/java)
// with a resource naming what that artifact installs: id "neoforge-<version>" or
// "<mc>-forge-<build>", the game version it inherits from and its main class. So a profile of
// each loader kind launches against this fake with no extra variables; the TORV_FAKE_INSTALLER_*
// variables of the launcher's environment still override what the resource says.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

struct FakeLoadersOptions {
  std::string mc_version = "torv-fake-1.0";
  std::string fabric_loader_version = "0.16.9";
  // Main classes of the Fabric and the standalone NeoForge profiles: the fake loaders' launch
  // class in the fake game jars by default, which runs the fake client, or the fake server when
  // given "--nogui"; its twin KnotServer (what a Fabric server start names) is the fake server.
  std::string fabric_main_class = "net.torv.fake.KnotClient";
  std::string neoforge_main_class = "net.torv.fake.KnotClient";
  // Libraries of the Fabric profile (artifact "fake-fabric-lib-<i>").
  std::size_t fabric_libraries = 3;
  // The NeoForge versions listed; empty: two that match the game version and one that does not.
  std::vector<std::string> neoforge_versions;
  std::string forge_recommended = "47.3.0";
  std::string forge_latest = "47.3.18";
  std::vector<unsigned> paper_builds = {118, 119, 120};
  // The bytes served as installer jar; empty: the fake installer built from tests/fixtures/java
  // (or a placeholder when no JDK built it).
  std::string installer_jar;
  // The main class the served installers write into the profiles they install.
  std::string installer_main_class = "net.torv.fake.FakeClient";
};

struct FakeArtifact {
  std::string path;  // artifact path (repository-relative)
  std::string url;   // full URL
  std::string content;
};

class FakeLoaders {
 public:
  explicit FakeLoaders(FakeLoadersOptions options = {});
  ~FakeLoaders();
  FakeLoaders(const FakeLoaders&) = delete;
  FakeLoaders& operator=(const FakeLoaders&) = delete;

  FakeServer& server() { return server_; }
  const FakeLoadersOptions& options() const { return options_; }

  // Host URLs as torv::net::Hosts takes them (scheme, host and the fake's folder).
  std::string fabric_meta_url() const { return server_.url("/fabric-meta"); }
  std::string fabric_maven_url() const { return server_.url("/fabric-maven"); }
  std::string neoforge_maven_url() const { return server_.url("/neoforge"); }
  std::string forge_promotions_url() const { return server_.url("/forge-files"); }
  std::string forge_maven_url() const { return server_.url("/forge-maven"); }
  std::string paper_api_url() const { return server_.url("/paper"); }
  // The TORV_..._URL variables pointing here.
  std::vector<std::pair<std::string, std::string>> env() const;

  // The installer jar as built; what is served for a version is this jar plus its resource.
  const std::string& installer_jar() const { return installer_jar_; }
  // The bytes a path answers now; empty when it answers nothing.
  std::string served(const std::string& url_path) const;
  const std::vector<FakeArtifact>& fabric_libraries() const { return fabric_libraries_; }
  const std::string& fabric_main_class() const { return options_.fabric_main_class; }
  const std::vector<FakeArtifact>& neoforge_libraries() const { return neoforge_libraries_; }
  const std::vector<std::string>& neoforge_versions() const { return options_.neoforge_versions; }
  // The version resolve_neoforge_version picks for the game version.
  const std::string& neoforge_latest() const { return neoforge_latest_; }
  const std::string& neoforge_main_class() const { return options_.neoforge_main_class; }
  // URL paths of the installer jars.
  std::string neoforge_installer_path(const std::string& version) const;
  std::string forge_installer_path(const std::string& full_version) const;
  const std::string& paper_jar() const { return paper_jar_; }
  std::string paper_jar_name(unsigned build) const;

  // Replaces what a path answers (corrupted bodies, error pages, checksum files).
  void set_file(const std::string& url_path, std::string body, int status = 200);
  void remove_file(const std::string& url_path);

 private:
  void build();
  void add(const std::string& url_path, std::string body);
  // The installer jar with the resource that names what it installs.
  std::string served_installer(const std::string& id, const std::string& inherits) const;

  FakeLoadersOptions options_;
  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::shared_ptr<const std::string>>> files_;
  std::string installer_jar_;
  std::vector<FakeArtifact> fabric_libraries_;
  std::vector<FakeArtifact> neoforge_libraries_;
  std::string neoforge_latest_;
  std::string paper_jar_;
};

// Lower-case hexadecimal SHA-256 / SHA-512 of bytes.
std::string sha256_hex(const std::string& bytes);
std::string sha512_hex(const std::string& bytes);

}  // namespace torv::fakes
