#pragma once
// A fake of the mod catalogue's API (version 2) on one loopback server:
//
//   GET  /v2/search                         hits of the projects that fit the facets (query logged)
//   GET  /v2/project/<id or slug>           a project
//   GET  /v2/project/<id or slug>/version   its versions, filtered by `loaders` and `game_versions`
//   GET  /v2/version/<id>                   one version
//   POST /v2/version_files/update           per sha512 digest, the newest fitting version of its project
//   GET  /cdn/<version id>/<file name>      the files' bytes
//
// Projects are added as records; every file is served with its real sha512 unless it is marked
// to carry a wrong one or none, or to be missing. Any path can be given a scripted answer
// (404, 503, a body that is not JSON) that wins over the model.
//
// It starts with the Fabric API project (P7dR8mSH) that the Fabric loader installs.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"

namespace torv::fakes {

struct FakeModFile {
  std::string filename;
  std::string content;
  bool primary = true;
  std::optional<std::string> file_type;
  bool wrong_digest = false;  // lists the sha512 of other bytes
  bool no_digest = false;     // lists no sha512
  bool missing = false;       // the download answers 404
};

struct FakeModDependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string dependency_type = "required";
};

struct FakeModVersion {
  std::string id;
  std::string version_number;
  std::string date_published = "2026-01-01T00:00:00Z";
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::vector<FakeModFile> files;
  std::vector<FakeModDependency> dependencies;
  std::string version_type = "release";
  std::string status = "listed";
};

struct FakeModProject {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> icon_url;
  std::vector<FakeModVersion> versions;
  std::string description = "A mod for tests";
  std::string author = "torv";
  std::int64_t downloads = 0;
};

class FakeModrinth {
 public:
  explicit FakeModrinth(std::string mc_version = "torv-fake-1.0");
  ~FakeModrinth();
  FakeModrinth(const FakeModrinth&) = delete;
  FakeModrinth& operator=(const FakeModrinth&) = delete;

  FakeServer& server() { return server_; }
  // The origin as TORV_MODRINTH_API_URL takes it (the launcher adds "/v2").
  std::string api_url() const { return server_.base_url(); }
  std::vector<std::pair<std::string, std::string>> env() const { return {{"TORV_MODRINTH_API_URL", api_url()}}; }

  // Adds or replaces a project (by id).
  void add_project(FakeModProject project);
  // A few Fabric mods for the game version: "TorvLib1" (two versions), "TorvMod1" requiring it,
  // and "TorvPin1" requiring its older version by a pin.
  void seed_examples();

  // The download URL and the bytes of a version's file.
  std::string file_url(const std::string& version_id, const std::string& filename) const;
  static std::string sha512_of(const std::string& bytes);

  // The Fabric API file (its path is the file name).
  const FakeArtifact& fabric_api() const { return fabric_api_; }

  // A scripted answer for a path (GET or POST), winning over the model.
  void set_file(const std::string& path, std::string body, int status = 200);
  void remove_file(const std::string& path);
  // Bodies of the update checks and raw queries of the searches, in order.
  std::vector<std::string> update_bodies() const;
  std::vector<std::string> search_queries() const;

 private:
  void serve_get(const std::string& path, const std::multimap<std::string, std::string>& params, int& status,
                 std::string& body, std::string& type) const;
  std::string update_answer(const std::string& request_body) const;

  std::string mc_version_;
  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeModProject> projects_;
  std::map<std::string, std::pair<int, std::string>> scripted_;
  std::vector<std::string> update_bodies_;
  std::vector<std::string> search_queries_;
  FakeArtifact fabric_api_;
};

}  // namespace torv::fakes
