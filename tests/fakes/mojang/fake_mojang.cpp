/*
 * Builds a small but complete game version in memory and serves it by exact path. build() works
 * from the leaves up, because each document names the digest and URL of what it points to: jars
 * and assets first, then the asset index, the version JSON and last the manifest. Each is hashed
 * and published from the same string, so the digests match until set_file replaces a body.
 * Requests share the stored bodies under a mutex, and the zip and hash helpers serve the other
 * fakes too.
 */
#include "tests/fakes/mojang/fake_mojang.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/download/checksum.hpp"

#ifndef TORV_MINIMAL_CLIENT_JAR
// Lets the code compile when the build names no jar; build() makes a tiny one itself when it reads
// nothing.
#define TORV_MINIMAL_CLIENT_JAR ""
#endif

namespace torv::fakes {

namespace {
using ojson = nlohmann::ordered_json;

// Shared by manifest_url and build, so the advertised and the published path cannot drift apart.
constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";

// Deterministic filler, so every run serves the same bytes and digests.
std::string filler(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  // Unsigned arithmetic wraps, and multiplying by an odd number is reversible modulo 2^64, so
  // different seeds start from different states. Callers keep their seeds apart: 7 for the client,
  // 1000 + i for libraries, 50000 + i for assets.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x1234567ull;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, the same as an empty file.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The URL is the path under /maven/, where build() publishes the same content; the two must stay
// in step.
ojson artifact_json(const std::string& base, const FakeLibraryFile& f) {
  return ojson{
      {"path", f.path}, {"sha1", sha1_hex(f.content)}, {"size", f.content.size()}, {"url", base + "/maven/" + f.path}};
}
}  // namespace

// A version for load tests: 4000 assets of 512 to 49151 bytes, 100 libraries of 128 KiB to just
// under 384 KiB, and a 16 MiB client. The client size only counts while game_client_jar is empty.
FakeVersionOptions FakeVersionOptions::large() {
  FakeVersionOptions o;
  o.version_id = "torv-fake-large";
  o.asset_index_id = "torv-fake-large";
  o.asset_count = 4000;
  o.asset_min_bytes = 512;
  o.asset_max_bytes = 48 * 1024;
  o.extra_libraries = 100;
  o.extra_library_bytes = 256 * 1024;
  o.synthetic_client_bytes = 16 * 1024 * 1024;
  return o;
}

std::string sha1_hex(const std::string& bytes) {
  download::ChecksumHasher h(download::HashAlgorithm::sha1);
  h.update(bytes);
  // finish is called on an rvalue, so the hasher is used up and cannot take more bytes.
  return std::move(h).finish();
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // A last block of 1 byte turns off padding, so the archive ends where the zip data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // The callback appends each block to out through the client pointer; returning n reports the
  // block as fully written.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be known before the header is written, as does the rest of the entry.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    // A fixed time makes equal entries give equal bytes, and so stable digests; the current time
    // would change them on every run.
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory into out, so it must come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

FakeMojang::FakeMojang(FakeVersionOptions options) : options_(std::move(options)) {
  server_.on("GET", "^/.*", [this](const httplib::Request& req, httplib::Response& res) {
    // A copy of the pointer is taken under the lock, so a set_file during the transfer cannot pull
    // the bytes away.
    std::shared_ptr<const std::string> body;
    int status = 404;
    std::string type = "text/plain";
    {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.path);
      if (it != files_.end()) {
        status = it->second.first;
        body = it->second.second;
        auto t = content_types_.find(req.path);
        if (t != content_types_.end()) type = t->second;
      }
    }
    res.status = status;
    // Only an unknown path has no body; an error set through set_file keeps its own status and
    // text.
    if (!body) {
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
      return;
    }
    // The body stays shared: large fakes serve many megabytes without copying them per request.
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
      // May be called several times with a growing offset. The captured pointer keeps the body
      // alive after the handler has returned.
      return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    });
  });
  server_.start();
  // Must follow start, since the JSON documents embed the server's base URL.
  build();
}

FakeMojang::~FakeMojang() { server_.stop(); }

std::string FakeMojang::manifest_url() const { return server_.url(kManifestPath); }
std::string FakeMojang::resources_url() const { return server_.url("/resources"); }

std::vector<std::pair<std::string, std::string>> FakeMojang::env() const {
  return {{"TORV_VERSION_MANIFEST_URL", manifest_url()}, {"TORV_RESOURCES_URL", resources_url()}};
}

std::string FakeMojang::version_json_path() const {
  // The digest is part of the path, so this is only valid once build() has set it. It stays the
  // same when set_file changes the body, which is how a test gets a checksum mismatch.
  return fmt::format("/v1/packages/{}/{}.json", version_json_sha1_, options_.version_id);
}

std::string FakeMojang::asset_index_path() const {
  return fmt::format("/v1/packages/{}/{}.json", asset_index_sha1_, options_.asset_index_id);
}

void FakeMojang::add_file(const std::string& url_path, std::string body, const std::string& content_type) {
  std::lock_guard lock(mutex_);
  files_[url_path] = {200, std::make_shared<const std::string>(std::move(body))};
  content_types_[url_path] = content_type;
}

void FakeMojang::set_file(const std::string& url_path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  // Leaves the content type alone: a replaced file keeps its own, and a new path is served as
  // text/plain.
  files_[url_path] = {status, std::make_shared<const std::string>(std::move(body))};
}

void FakeMojang::build() {
  const std::string base = server_.base_url();
  const auto& o = options_;

  // Client jar.
  const bool game_client = !o.game_client_jar.empty();
  // A real game jar wins over the synthetic size, and that over the minimal jar. The choice also
  // decides the main class in the version JSON.
  if (game_client) {
    client_jar_ = read_whole(o.game_client_jar);
  } else if (o.synthetic_client_bytes > 0) {
    client_jar_ = filler(7, o.synthetic_client_bytes);
  } else {
    client_jar_ = read_whole(TORV_MINIMAL_CLIENT_JAR);
    if (client_jar_.empty())
      client_jar_ =
          make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: torv.minimal.MinimalClient\n"}});
  }
  const std::string client_sha1 = sha1_hex(client_jar_);
  const std::string client_path = fmt::format("/v1/objects/{}/client.jar", client_sha1);
  add_file(client_path, client_jar_, "application/java-archive");

  // Libraries: a plain one, one with natives for three systems, one only an osx rule allows.
  FakeLibraryFile fakelib{"net/torv/fake/fakelib/1.0/fakelib-1.0.jar",
                          make_zip({{"net/torv/fake/lib/Marker.txt", "fake library\n"}})};
  FakeLibraryFile natives_main{"net/torv/fake/fakenatives/1.0/fakenatives-1.0.jar",
                               make_zip({{"net/torv/fake/natives/Loader.txt", "natives loader\n"}})};
  // Positions matter: the first two entries are fixed and the optional game library takes index 2,
  // which the JSON below relies on.
  class_path_ = {fakelib, natives_main};
  if (game_client && !o.game_library_jar.empty())
    class_path_.push_back({"net/torv/fake/fake-library/1.0/fake-library-1.0.jar", read_whole(o.game_library_jar)});
  for (std::size_t i = 0; i < o.extra_libraries; ++i) {
    std::string path = fmt::format("net/torv/fake/extra{0}/1.{0}/extra{0}-1.{0}.jar", i);
    // Sizes vary from half of extra_library_bytes upwards: with 262144, library 0 has 131072 bytes
    // and library 1 has 138991. The option must be above 0 when there are extra libraries.
    class_path_.push_back({path, filler(1000 + i, o.extra_library_bytes / 2 + (i * 7919) % o.extra_library_bytes)});
  }
  // Kept out of class_path_, so a test can tell that the rule excluded it.
  osx_only_ = {"net/torv/fake/osxonly/1.0/osxonly-1.0.jar", make_zip({{"osx.txt", "osx only\n"}})};

  native_files_ = {
      {"linux", {{"libtorvfake.so", "linux native library\n"}, {"libtorvfake-helper.so", "linux helper\n"}}},
      {"windows", {{"torvfake64.dll", "windows native library\n"}}},
      {"osx", {{"libtorvfake.dylib", "osx native library\n"}}},
  };
  const std::map<std::string, std::string> classifier_of = {
      {"linux", "natives-linux"}, {"windows", "natives-windows-64"}, {"osx", "natives-osx"}};
  ojson classifiers = ojson::object();
  for (const auto& [os, files] : native_files_) {
    std::vector<std::pair<std::string, std::string>> entries = {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}};
    // Only the first file goes into a folder: linux gets linux/x64/libtorvfake.so, while
    // libtorvfake-helper.so lies at the root.
    bool first = true;
    for (const auto& [name, content] : files) {
      // Natives sit in folders inside the jar; they are unpacked flat.
      entries.emplace_back(first ? fmt::format("{}/x64/{}", os, name) : name, content);
      first = false;
    }
    const std::string& classifier = classifier_of.at(os);
    FakeLibraryFile jar{fmt::format("net/torv/fake/fakenatives/1.0/fakenatives-1.0-{}.jar", classifier),
                        make_zip(entries)};
    classifiers[classifier] = artifact_json(base, jar);
    natives_jars_[os] = jar;
  }

  for (const auto& f : class_path_) add_file("/maven/" + f.path, f.content, "application/java-archive");
  for (const auto& [os, f] : natives_jars_) add_file("/maven/" + f.path, f.content, "application/java-archive");
  add_file("/maven/" + osx_only_.path, osx_only_.content, "application/java-archive");

  ojson libraries = ojson::array();
  libraries.push_back(
      {{"downloads", {{"artifact", artifact_json(base, fakelib)}}}, {"name", "net.torv.fake:fakelib:1.0"}});
  // With ${arch} replaced by 64, the windows entry names natives-windows-64, the classifier built
  // above. The exclude covers the manifest put into each natives jar.
  libraries.push_back(
      {{"downloads", {{"artifact", artifact_json(base, natives_main)}, {"classifiers", classifiers}}},
       {"extract", {{"exclude", {"META-INF/"}}}},
       {"name", "net.torv.fake:fakenatives:1.0"},
       {"natives", {{"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows-${arch}"}}}});
  libraries.push_back({{"downloads", {{"artifact", artifact_json(base, osx_only_)}}},
                       {"name", "net.torv.fake:osxonly:1.0"},
                       {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}});
  const bool game_library = game_client && !o.game_library_jar.empty();
  if (game_library)
    libraries.push_back({{"downloads", {{"artifact", artifact_json(base, class_path_[2])}}},
                         {"name", "net.torv.fake:fake-library:1.0"}});
  // Extras are numbered from 0 again, to agree with their paths: with a game library, index 3 is
  // extra0.
  const std::size_t first_extra = game_library ? 3 : 2;
  for (std::size_t i = first_extra; i < class_path_.size(); ++i)
    libraries.push_back({{"downloads", {{"artifact", artifact_json(base, class_path_[i])}}},
                         {"name", fmt::format("net.torv.fake:extra{0}:1.{0}", i - first_extra)}});

  // Assets.
  ojson objects = ojson::object();
  // At least 1, so the remainder below never divides by zero; when the maximum is not above the
  // minimum, all assets have the minimum size.
  std::size_t span = o.asset_max_bytes > o.asset_min_bytes ? o.asset_max_bytes - o.asset_min_bytes : 1;
  for (std::size_t i = 0; i < o.asset_count; ++i) {
    FakeAsset a;
    a.name = fmt::format("minecraft/fake/asset-{:05}.bin", i);
    // The multiplier scatters the sizes. In the large version the span is 48640, so asset 0 has
    // 512 bytes and asset 1 has 512 + 5041 = 5553.
    a.content = filler(50'000 + i, o.asset_min_bytes + (i * 2654435761u) % span);
    a.hash = sha1_hex(a.content);
    objects[a.name] = {{"hash", a.hash}, {"size", a.content.size()}};
    // Assets are addressed by content: a folder of the first two hash digits, then the full hash.
    add_file(fmt::format("/resources/{}/{}", a.hash.substr(0, 2), a.hash), a.content, "application/octet-stream");
    assets_.push_back(std::move(a));
  }
  asset_index_ = ojson{{"objects", objects}}.dump();
  // Set before asset_index_path() is used, as that path contains it.
  asset_index_sha1_ = sha1_hex(asset_index_);
  // The total counts the index itself as well as the assets.
  std::uint64_t total = asset_index_.size();
  for (const auto& a : assets_) total += a.content.size();
  add_file(asset_index_path(), asset_index_, "application/json");

  // The demo argument applies only when is_demo_user is set, and each -D flag only on its own
  // system, so the launcher's rule handling shows in the command line. The server URL has no file
  // behind it and answers 404 unless a test adds one.
  ojson version{
      {"arguments",
       {{"game",
         {"--username",
          "${auth_player_name}",
          "--version",
          "${version_name}",
          {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}}, {"value", "--demo"}}}},
        {"jvm",
         {{{"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}}, {"value", "-Dtorv.fake.linux=true"}},
          {{"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}}, {"value", "-Dtorv.fake.windows=true"}},
          "-cp",
          "${classpath}"}}}},
      {"assetIndex",
       {{"id", o.asset_index_id},
        {"sha1", asset_index_sha1_},
        {"size", asset_index_.size()},
        {"totalSize", total},
        {"url", base + asset_index_path()}}},
      {"assets", o.asset_index_id},
      {"downloads",
       {{"client", {{"sha1", client_sha1}, {"size", client_jar_.size()}, {"url", base + client_path}}},
        {"server", {{"sha1", client_sha1}, {"size", 0}, {"url", base + "/v1/objects/none/server.jar"}}}}},
      {"id", o.version_id},
      {"libraries", libraries},
      {"mainClass", game_client ? "net.torv.fake.FakeClient" : "torv.minimal.MinimalClient"},
      {"type", "release"},
  };
  // Dumped once: a second dump with other spacing would no longer match the digest.
  version_json_ = version.dump(2);
  version_json_sha1_ = sha1_hex(version_json_);
  add_file(version_json_path(), version_json_, "application/json");

  // Only the entry for version_id has a version file here; the snapshot before it and the old beta
  // after it are there to be listed and filtered.
  ojson manifest{
      {"latest", {{"release", o.version_id}, {"snapshot", "99w99a"}}},
      {"versions",
       {{{"id", "99w99a"},
         {"type", "snapshot"},
         {"url", base + "/v1/packages/0/99w99a.json"},
         {"time", "2026-01-01T00:00:00+00:00"},
         {"sha1", std::string(40, '0')},
         {"complianceLevel", 1}},
        {{"id", o.version_id},
         {"type", "release"},
         {"url", base + version_json_path()},
         {"time", "2025-12-01T00:00:00+00:00"},
         {"sha1", version_json_sha1_},
         {"complianceLevel", 1}},
        {{"id", "b1.7.3"},
         {"type", "old_beta"},
         {"url", base + "/v1/packages/0/b1.7.3.json"},
         {"time", "2011-07-08T00:00:00+00:00"},
         {"sha1", std::string(40, '0')},
         {"complianceLevel", 0}}}},
  };
  manifest_ = manifest.dump(2);
  add_file(kManifestPath, manifest_, "application/json");
}

}  // namespace torv::fakes
