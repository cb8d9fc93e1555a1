/*
 * Keeps manifests and file bytes in two maps keyed by request path and answers GETs from them.
 * Publishing fills both maps, and a catch-all route looks a path up in each, building the manifest
 * JSON on request with hashes taken from the stored bytes. One mutex guards the maps between
 * publishing and the request handlers.
 */
#include "tests/fakes/web_experience/fake_web_experience.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "core/download/checksum.hpp"

namespace torv::fakes {

namespace {
std::string digest(download::HashAlgorithm algorithm, const std::string& bytes) {
  download::ChecksumHasher h(algorithm);
  h.update(bytes);
  return std::move(h).finish();
}
// Both the key a file is stored under and the path of its download URL, so the two must come from
// here. Only the last path segment is kept: "mods/a.jar" of slug "demo", revision "r1" gives
// "/files/demo/r1/a.jar". Files of one revision sharing that segment share one entry, the later
// replacing the earlier.
std::string file_path(const FakeWebExperience::Manifest& m, const FakeExperienceFile& f) {
  return std::string(FakeWebExperience::kFilesPrefix) + m.slug + "/" + m.revision + "/" +
         f.path.substr(f.path.rfind('/') + 1);
}
}  // namespace

void FakeWebExperience::start() {
  // After the routes a test set, so those win.
  server_.on("GET", "^/.*", [this](const httplib::Request& req, httplib::Response& res) {
    // Held while the JSON is built too, so manifest_json must not take the mutex again.
    std::lock_guard lock(mutex_);
    if (auto m = manifests_.find(req.path); m != manifests_.end()) {
      res.set_content(manifest_json(m->second), "application/json");
    } else if (auto f = files_.find(req.path); f != files_.end()) {
      res.set_content(f->second, "application/java-archive");
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  });
  server_.start();
}

void FakeWebExperience::publish(const std::string& path, Manifest manifest) {
  std::lock_guard lock(mutex_);
  // Runs before the move below, which empties the manifest that file_path reads.
  for (const auto& f : manifest.files) files_[file_path(manifest, f)] = f.bytes;
  manifests_[path] = std::move(manifest);
}

std::string FakeWebExperience::manifest_json(const Manifest& m) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& f : m.files) {
    // A wrong digest touches sha512 alone; sha1 and fileSize still match the served bytes.
    const std::string sha512 = digest(download::HashAlgorithm::sha512, f.wrong_digest ? f.bytes + "x" : f.bytes);
    list.push_back({{"path", f.path},
                    {"hashes", {{"sha1", digest(download::HashAlgorithm::sha1, f.bytes)}, {"sha512", sha512}}},
                    {"env", {{"client", f.client}, {"server", "required"}}},
                    {"downloads", {server_.url(file_path(m, f))}},
                    {"fileSize", f.bytes.size()}});
  }
  nlohmann::ordered_json doc = {{"formatVersion", 1},
                                {"experienceId", m.slug},
                                {"revisionId", m.revision},
                                {"name", "Web " + m.slug},
                                {"summary", "Published on a web site"},
                                {"minecraft", {{"version", m.mc_version}, {"loader", m.loader}}},
                                {"mods", nlohmann::ordered_json::array()},
                                {"files", list}};
  return doc.dump();
}

std::size_t FakeWebExperience::file_requests() const {
  std::size_t n = 0;
  // Goes by path prefix alone, so a request for an unknown file counts as well.
  for (const auto& r : server_.requests()) n += r.path.starts_with(kFilesPrefix) ? 1 : 0;
  return n;
}

}  // namespace torv::fakes
