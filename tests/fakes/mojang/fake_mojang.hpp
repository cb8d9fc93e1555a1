#pragma once
// A fake of the game's metadata and resources hosts on one loopback server: the version
// manifest, one version document, its client jar, libraries, natives jars for linux, windows and
// osx, an asset index and its objects, all with correct sizes and SHA-1 digests.
//
//   FakeMojang fake;                         // the small version (70 assets)
//   FakeMojang big(FakeVersionOptions::large());  // ~4,000 assets for benchmarks
//   fake.manifest_url(), fake.resources_url()     // what TORV_VERSION_MANIFEST_URL / TORV_RESOURCES_URL take
//
// Paths served: /mc/game/version_manifest_v2.json, /v1/packages/<sha1>/<id>.json,
// /v1/objects/<sha1>/client.jar, /maven/<artifact path>, /resources/<aa>/<hash>.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

struct FakeVersionOptions {
  std::string version_id = "torv-fake-1.0";
  std::string asset_index_id = "torv-fake-1";
  std::size_t asset_count = 70;
  std::size_t asset_min_bytes = 64;
  std::size_t asset_max_bytes = 4096;
  // Plain class-path libraries beyond the two every fake version has.
  std::size_t extra_libraries = 0;
  std::size_t extra_library_bytes = 64 * 1024;
  // 0: the minimal client jar built from tests/fixtures/java; else random bytes of this size.
  std::size_t synthetic_client_bytes = 0;
  // The fake game of tests/fixtures/java instead of the minimal client: this file is the client
  // jar (main class net.torv.fake.FakeClient) and `game_library_jar` one more class-path library,
  // so a launched game records how it was started. Empty: the minimal client.
  std::string game_client_jar;
  std::string game_library_jar;

  // A version of about the size of a real one: ~4,000 assets, ~100 libraries, a 16 MiB jar.
  static FakeVersionOptions large();
};

struct FakeAsset {
  std::string name;
  std::string hash;
  std::string content;
};

struct FakeLibraryFile {
  std::string path;  // artifact path under the library cache
  std::string content;
};

class FakeMojang {
 public:
  explicit FakeMojang(FakeVersionOptions options = {});
  ~FakeMojang();
  FakeMojang(const FakeMojang&) = delete;
  FakeMojang& operator=(const FakeMojang&) = delete;

  FakeServer& server() { return server_; }
  const FakeVersionOptions& options() const { return options_; }

  std::string manifest_url() const;
  std::string resources_url() const;
  // TORV_VERSION_MANIFEST_URL and TORV_RESOURCES_URL pointing here.
  std::vector<std::pair<std::string, std::string>> env() const;

  const std::string& version_id() const { return options_.version_id; }
  const std::string& version_json() const { return version_json_; }
  const std::string& version_json_sha1() const { return version_json_sha1_; }
  std::string version_json_path() const;
  const std::string& manifest() const { return manifest_; }
  const std::string& client_jar() const { return client_jar_; }
  const std::string& asset_index() const { return asset_index_; }
  std::string asset_index_path() const;
  const std::vector<FakeAsset>& assets() const { return assets_; }
  // The jars on the class path on every system, in library order.
  const std::vector<FakeLibraryFile>& class_path() const { return class_path_; }
  // Natives jars by system name ("linux", "windows", "osx") and the files each unpacks.
  const std::map<std::string, FakeLibraryFile>& natives_jars() const { return natives_jars_; }
  const std::map<std::string, std::map<std::string, std::string>>& native_files() const { return native_files_; }
  // The artifact only an osx rule allows.
  const FakeLibraryFile& osx_only_library() const { return osx_only_; }

  // Replaces what a path answers (corrupted bodies, error pages).
  void set_file(const std::string& url_path, std::string body, int status = 200);

 private:
  void build();
  void add_file(const std::string& url_path, std::string body, const std::string& content_type);

  FakeVersionOptions options_;
  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::shared_ptr<const std::string>>> files_;
  std::map<std::string, std::string> content_types_;
  std::string manifest_;
  std::string version_json_;
  std::string version_json_sha1_;
  std::string client_jar_;
  std::string asset_index_;
  std::string asset_index_sha1_;
  std::vector<FakeAsset> assets_;
  std::vector<FakeLibraryFile> class_path_;
  std::map<std::string, FakeLibraryFile> natives_jars_;
  std::map<std::string, std::map<std::string, std::string>> native_files_;
  FakeLibraryFile osx_only_;
};

// A ZIP archive of (entry name, content) pairs, deflated, in the given order.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// Lower-case hexadecimal SHA-1 of bytes.
std::string sha1_hex(const std::string& bytes);

}  // namespace torv::fakes
