#pragma once
// The platform's world API on a FakePlatform: worlds with numbered versions (zip in the
// platform's storage endpoint, manifest), upload grants and commits, and leases per device
// with expiry, take-over and release. Construct it before the platform starts.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::fakes {

class FakeWorlds {
 public:
  static constexpr const char* kPrefix = "/api/torv/worlds";

  explicit FakeWorlds(FakePlatform& platform);

  struct Version {
    std::int32_t number = 0;
    std::string key;  // storage key of the zip
    std::string sha256;
    std::int64_t size_bytes = 0;
    std::string manifest_json;
  };
  struct Lease {
    std::string device_id;
    std::string device_label;
    std::int64_t expires_at = 0;  // Unix seconds
  };
  struct World {
    std::string id;
    std::string display_name;
    std::vector<Version> versions;
    std::string updated_at = "2030-01-01T00:00:00Z";
    std::optional<std::string> last_played_at;
    std::optional<Lease> lease;
  };

  // Adds a world whose current version is `zip` with this manifest (the version number given).
  void seed_world(const std::string& id, const std::string& display_name, const std::string& zip,
                  const std::string& manifest_json, std::int32_t version = 1);
  void set_lease(const std::string& world_id, std::optional<Lease> lease);
  std::optional<World> world(const std::string& id) const;
  std::vector<std::string> world_ids() const;
  // The body of the last request of this operation ("request_world_upload", "acquire_lease", ...).
  std::optional<std::string> last_body(const std::string& op) const;
  // Replaces the answers of one operation (none: the model answers again).
  void script(const std::string& op, std::optional<ScriptedReply> reply);

  // Called with {"world_id", "display_name", "version_number"} of each committed upload.
  void on_commit(std::function<void(const std::string& json)> fn);

  // A manifest naming the world's folder and display name.
  static std::string manifest_for(const std::string& level_name, const std::string& display_name);
  // Two worlds with small zips, as torv-fakeworld serves them.
  void seed_examples();

 private:
  struct Grant {
    std::int32_t version = 0;
    std::string key;
    std::string expected_sha256;
  };
  void handle(const std::string& method, const httplib::Request& req, httplib::Response& res);

  FakePlatform& platform_;
  mutable std::mutex mutex_;
  std::vector<World> worlds_;  // in the order they were added
  std::map<std::string, Grant> grants_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, ScriptedReply> scripts_;
  std::function<void(const std::string&)> on_commit_;
};

}  // namespace torv::fakes
