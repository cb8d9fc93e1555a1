/*
 * Serves imitation Fabric, NeoForge, Forge and PaperMC download sites from one in-memory map of
 * URL path to status and body. The constructor registers a catch-all GET handler, starts the
 * server and only then calls build(), because the generated JSON contains absolute URLs with the
 * bound port. build() makes small jars, publishes them with checksums taken from the same bytes,
 * and adds the version lists and profiles that lead to them. set_file and remove_file change the
 * map while the server runs, so each access to it takes the mutex.
 */
#include "tests/fakes/loaders/fake_loaders.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/download/checksum.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

#ifndef TORV_FAKE_GAME_DIR
#define TORV_FAKE_GAME_DIR ""
#endif
#ifndef TORV_FAKE_INSTALLER_JAR
#define TORV_FAKE_INSTALLER_JAR ""
#endif

namespace torv::fakes {

namespace {
using ojson = nlohmann::ordered_json;

// finish() is called on an rvalue: it uses the hasher up, so each digest needs a new one.
std::string hex_of(const std::string& bytes, download::HashAlgorithm algorithm) {
  download::ChecksumHasher hasher(algorithm);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

// An empty path and a file that cannot be opened both give an empty string, which build() takes as
// the sign to make a minimal jar itself.
std::string read_whole(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// The files of a zip archive in stored order (folders left out); empty when it is unreadable.
std::vector<std::pair<std::string, std::string>> zip_files(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // libarchive reads straight from the caller's buffer, so `zip` must stay alive until the archive
  // is freed.
  if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      if (archive_entry_filetype(e) == AE_IFDIR) continue;
      std::string content;
      char buf[64 * 1024];
      // Reads up to 64 KiB at a time: an entry of 150,000 bytes arrives as 65,536, 65,536 and
      // 18,928. Zero marks the end of the entry and a negative value an error; both end the loop.
      for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;)
        content.append(buf, static_cast<std::size_t>(n));
      out.emplace_back(archive_entry_pathname(e), std::move(content));
    }
  }
  archive_read_free(a);
  return out;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) { return hex_of(bytes, download::HashAlgorithm::sha256); }
std::string sha512_hex(const std::string& bytes) { return hex_of(bytes, download::HashAlgorithm::sha512); }

FakeLoaders::FakeLoaders(FakeLoadersOptions options) : options_(std::move(options)) {
  server_.on("GET", "^/.*", [this](const httplib::Request& req, httplib::Response& res) {
    // Shares ownership of the body, so the answer can be written after the lock is released even
    // if set_file or remove_file drops the entry meanwhile.
    std::shared_ptr<const std::string> body;
    int status = 404;
    {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.path);
      if (it != files_.end()) {
        status = it->second.first;
        body = it->second.second;
      }
    }
    res.status = status;
    // Null only when the path has no entry. An entry with an error status still sends its own
    // body.
    if (body) {
      // Metadata paths need not end in ".json": the Fabric profile ends in "/profile/json" and is
      // recognised by its "/v2/".
      bool json = req.path.ends_with(".json") || req.path.find("/v2/") != std::string::npos ||
                  req.path.find("/api/maven/") != std::string::npos;
      res.set_content(*body, json ? "application/json" : "application/octet-stream");
    } else {
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
    }
  });
  // Must come before build(), which reads base_url(). A request arriving in between would get a
  // 404.
  server_.start();
  build();
}

// Stops the server while the members still exist, since the handler uses the map and mutex through
// `this`.
FakeLoaders::~FakeLoaders() { server_.stop(); }

std::vector<std::pair<std::string, std::string>> FakeLoaders::env() const {
  return {{"TORV_FABRIC_META_URL", fabric_meta_url()},       {"TORV_FABRIC_MAVEN_URL", fabric_maven_url()},
          {"TORV_NEOFORGE_MAVEN_URL", neoforge_maven_url()}, {"TORV_FORGE_PROMOTIONS_URL", forge_promotions_url()},
          {"TORV_FORGE_MAVEN_URL", forge_maven_url()},       {"TORV_PAPER_API_URL", paper_api_url()}};
}

// Maven layout, with the version as both folder and part of the file name: "21.1.7" ends in
// "21.1.7/neoforge-21.1.7-installer.jar".
std::string FakeLoaders::neoforge_installer_path(const std::string& v) const {
  return fmt::format("/neoforge/releases/net/neoforged/neoforge/{}/neoforge-{}-installer.jar", v, v);
}

// `full` is the game version and the Forge build joined by a dash, such as "1.20.1-47.3.0".
std::string FakeLoaders::forge_installer_path(const std::string& full) const {
  return fmt::format("/forge-maven/net/minecraftforge/forge/{}/forge-{}-installer.jar", full, full);
}

// Unpacks the base installer and packs it again with a properties entry at the end, so each
// version gets its own bytes and its own checksum. It needs installer_jar_, which build()
// therefore loads first.
std::string FakeLoaders::served_installer(const std::string& id, const std::string& inherits) const {
  auto files = zip_files(installer_jar_);
  files.emplace_back("torv-fake-installer.properties", fmt::format("id={}\ninheritsFrom={}\nmainClass={}\n", id,
                                                                   inherits, options_.installer_main_class));
  return make_zip(files);
}

// Returns a copy of the stored body whatever its status, and an empty string for an unknown path.
std::string FakeLoaders::served(const std::string& url_path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(url_path);
  return it == files_.end() ? std::string() : *it->second.second;
}

std::string FakeLoaders::paper_jar_name(unsigned build) const {
  return fmt::format("paper-{}-{}.jar", options_.mc_version, build);
}

// Publishes with status 200, replacing an entry already at that path.
void FakeLoaders::add(const std::string& url_path, std::string body) {
  std::lock_guard lock(mutex_);
  files_[url_path] = {200, std::make_shared<const std::string>(std::move(body))};
}

// Changes this one path only. A new body for a jar leaves its checksum entry as it was, so the two
// no longer match unless the caller updates both.
void FakeLoaders::set_file(const std::string& url_path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  files_[url_path] = {status, std::make_shared<const std::string>(std::move(body))};
}

// Later requests for the path get the 404 page; removing an unknown path does nothing.
void FakeLoaders::remove_file(const std::string& url_path) {
  std::lock_guard lock(mutex_);
  files_.erase(url_path);
}

void FakeLoaders::build() {
  const std::string base = server_.base_url();
  // A reference, not a copy, so it also sees the NeoForge versions filled in further down.
  const auto& o = options_;
  const std::string& mc = o.mc_version;

  // Bytes given in the options win over the file named at build time; if neither yields anything,
  // a jar with only a manifest is made.
  installer_jar_ = o.installer_jar.empty() ? read_whole(TORV_FAKE_INSTALLER_JAR) : o.installer_jar;
  if (installer_jar_.empty())
    installer_jar_ =
        make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: net.torv.fake.FakeInstaller\n"}});

  // Fabric meta and its Maven repository (each artifact with its .sha1 beside it).
  add("/fabric-meta/v2/versions/loader/" + mc,
      ojson::array({{{"loader",
                      {{"separator", "."},
                       {"build", 9},
                       {"maven", "net.fabricmc:fabric-loader:" + o.fabric_loader_version},
                       {"version", o.fabric_loader_version},
                       {"stable", true}}},
                     {"intermediary", {{"version", mc}}}}})
          .dump());
  ojson fabric_libs = ojson::array();
  for (std::size_t i = 0; i < o.fabric_libraries; ++i) {
    std::string artifact = fmt::format("fake-fabric-lib-{}", i);
    FakeArtifact a;
    a.path = fmt::format("net/torv/fabric/{}/1.0/{}-1.0.jar", artifact, artifact);
    a.content = make_zip({{"net/torv/fabric/" + artifact + ".txt", "fabric library " + artifact + "\n"}});
    a.url = base + "/fabric-maven/" + a.path;
    add("/fabric-maven/" + a.path, a.content);
    add("/fabric-maven/" + a.path + ".sha1", sha1_hex(a.content));
    // The entry gives only a repository root, so the client has to derive the path from the name:
    // "net.torv.fabric:fake-fabric-lib-0:1.0" becomes
    // "net/torv/fabric/fake-fabric-lib-0/1.0/fake-fabric-lib-0-1.0.jar", the path published above.
    fabric_libs.push_back({{"name", "net.torv.fabric:" + artifact + ":1.0"}, {"url", base + "/fabric-maven/"}});
    fabric_libraries_.push_back(std::move(a));
  }
  add(fmt::format("/fabric-meta/v2/versions/loader/{}/{}/profile/json", mc, o.fabric_loader_version),
      ojson{{"id", fmt::format("fabric-loader-{}-{}", o.fabric_loader_version, mc)},
            {"inheritsFrom", mc},
            {"mainClass", fabric_main_class()},
            {"arguments", {{"game", ojson::array()}, {"jvm", ojson::array()}}},
            {"libraries", fabric_libs}}
          .dump());

  // NeoForge: version list, installer JSON of each version, its libraries, the installer jar.
  if (options_.neoforge_versions.empty()) {
    std::string prefix = mc.starts_with("1.") ? mc.substr(2) + "." : mc + ".0.";
    options_.neoforge_versions = {prefix + "3", prefix + "7", "21.10.1"};
    neoforge_latest_ = prefix + "7";
  } else {
    // A list given in the options must have its newest version last, as that one counts as the
    // latest.
    neoforge_latest_ = options_.neoforge_versions.back();
  }
  add("/neoforge/api/maven/versions/releases/net/neoforged/neoforge",
      ojson{{"isSnapshot", false}, {"versions", options_.neoforge_versions}}.dump());
  // The libraries are made once, before the version loop, because every version's JSON lists the
  // same two.
  for (int i = 0; i < 2; ++i) {
    FakeArtifact a;
    a.path = fmt::format("net/torv/neoforge/fake-neo-lib-{}/1.0/fake-neo-lib-{}-1.0.jar", i, i);
    a.content = make_zip({{fmt::format("net/torv/neoforge/lib{}.txt", i), fmt::format("neoforge library {}\n", i)}});
    a.url = base + "/neoforge/releases/" + a.path;
    add("/neoforge/releases/" + a.path, a.content);
    neoforge_libraries_.push_back(std::move(a));
  }
  for (const auto& v : options_.neoforge_versions) {
    ojson libs = ojson::array();
    for (const auto& a : neoforge_libraries_)
      libs.push_back(
          {{"name", "net.torv.neoforge:" + a.path},
           {"downloads",
            {{"artifact",
              {{"sha1", sha1_hex(a.content)}, {"size", a.content.size()}, {"url", a.url}, {"path", a.path}}}}}});
    // A library the installer provides itself: no artifact to fetch.
    libs.push_back({{"name", "net.neoforged:neoforge:" + v + ":client"}, {"downloads", {{"artifact", nullptr}}}});
    add(fmt::format("/neoforge/releases/net/neoforged/neoforge/{}/neoforge-{}-installer.json", v, v),
        ojson{{"id", "neoforge-" + v}, {"mainClass", neoforge_main_class()}, {"libraries", libs}}.dump());
    // Each version's installer says what it installs, so a launch needs no installer variables.
    std::string jar = served_installer("neoforge-" + v, mc);
    // This repository publishes SHA-256 files only.
    add(neoforge_installer_path(v) + ".sha256", sha256_hex(jar));
    // Moved only after the checksum has been taken, since the string is given up here.
    add(neoforge_installer_path(v), std::move(jar));
  }

  // Forge: the promotions file and the installers of both promoted builds (with .sha1 files).
  add("/forge-files/net/minecraftforge/forge/promotions_slim.json",
      ojson{{"homepage", "https://example.invalid/forge"},
            {"promos",
             {{"1.20.1-recommended", "47.3.0"},
              {mc + "-latest", o.forge_latest},
              {mc + "-recommended", o.forge_recommended}}}}
          .dump());
  // If both options name the same build, the second pass overwrites the jar and its checksum
  // together, so they still match.
  for (const auto& build : {o.forge_recommended, o.forge_latest}) {
    // The two names order their parts differently: "1.20.1" and "47.3.0" give the path part
    // "1.20.1-47.3.0" but the id "1.20.1-forge-47.3.0".
    std::string full = mc + "-" + build;
    std::string jar = served_installer(mc + "-forge-" + build, mc);
    // Written like sha1sum output, with the file name after the digest, so a client must take the
    // first word only. The Fabric .sha1 files hold the bare digest.
    add(forge_installer_path(full) + ".sha1", sha1_hex(jar) + "  forge-" + full + "-installer.jar\n");
    add(forge_installer_path(full), std::move(jar));
  }

  // PaperMC: builds of the game version, each jar with its sha256. The jar is the fake server
  // as built, so a test server started from it runs; without a JDK a jar naming its class.
  paper_jar_ = read_whole(std::string(TORV_FAKE_GAME_DIR) + "/fake-server.jar");
  if (paper_jar_.empty())
    paper_jar_ = make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: net.torv.fake.FakeServer\n"}});
  ojson builds = ojson::array();
  // All builds share the same jar bytes and therefore one SHA-256; only number, name and path tell
  // them apart.
  for (unsigned n : o.paper_builds) {
    std::string name = paper_jar_name(n);
    builds.push_back({{"build", n},
                      {"time", "2026-01-01T00:00:00Z"},
                      {"channel", "default"},
                      {"downloads",
                       {{"application", {{"name", name}, {"sha256", sha256_hex(paper_jar_)}}},
                        {"mojang-mappings", {{"name", "mappings.jar"}, {"sha256", sha256_hex("m")}}}}}});
    add(fmt::format("/paper/v2/projects/paper/versions/{}/builds/{}/downloads/{}", mc, n, name), paper_jar_);
  }
  // Added after the loop, once `builds` is complete, since dump() fixes the text at this moment.
  add(fmt::format("/paper/v2/projects/paper/versions/{}/builds", mc),
      ojson{{"project_id", "paper"}, {"version", mc}, {"builds", builds}}.dump());
}

}  // namespace torv::fakes
