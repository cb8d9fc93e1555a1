/*
 * Serves experience manifests, a catalogue list, invite claims and install receipts from lists
 * held in memory. add() stores each revision's file bytes as objects on the platform, and
 * manifest_json() later points to the same objects by URL, with hashes and sizes computed from
 * those bytes. Each route asks for a bearer token first; the manifest and list routes then let a
 * scripted reply override the stored data. Handlers and test calls share the lists under mutex_.
 */
#include "tests/fakes/platform/experiences.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "core/download/checksum.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::fakes {

namespace {

// The hasher is finished as an rvalue because it is spent afterwards; each digest needs a new one.
std::string digest(download::HashAlgorithm algorithm, const std::string& bytes) {
  download::ChecksumHasher h(algorithm);
  h.update(bytes);
  return std::move(h).finish();
}

// "Bearer " is seven characters, so at least one more must follow. Which token it is makes no
// difference here.
bool has_bearer(const httplib::Request& req) {
  auto auth = req.get_header_value("Authorization");
  return auth.starts_with("Bearer ") && auth.size() > 7;
}

void json_reply(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// "mods/a.jar" gives "a.jar"; a path without a slash is returned whole.
std::string file_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The handlers capture this object, so it has to outlive the server's use of them.
FakeExperiences::FakeExperiences(FakePlatform& platform) : platform_(platform) {
  FakeServer& server = platform.server();
  server.on("GET", kManifestPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!has_bearer(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
    std::lock_guard lock(mutex_);
    if (manifest_reply_) {
      res.status = manifest_reply_->status;
      res.set_content(manifest_reply_->body, manifest_reply_->content_type);
      return;
    }
    const std::string id = req.matches[1];
    for (const auto& [known, revisions] : experiences_) {
      if (known != id || revisions.empty()) continue;
      // The last revision in the list is the current one and is served unless the query names
      // another. An unknown revision_id gives 404 and does not fall back to the current one.
      const FakeRevision* chosen = &revisions.back();
      if (req.has_param("revision_id")) {
        chosen = nullptr;
        for (const auto& r : revisions)
          if (r.revision_id == req.get_param_value("revision_id")) chosen = &r;
      }
      if (!chosen) return json_reply(res, 404, {{"error", "revision not found"}});
      // The manifest is already serialized, so it is wrapped as text; passing it through
      // json_reply() as a string would quote it.
      res.set_content(R"({"manifest":)" + manifest_json(id, *chosen) + "}", "application/json");
      return;
    }
    json_reply(res, 404, {{"error", "experience not found"}});
  });
  server.on("POST", kReceiptsPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!has_bearer(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
    std::lock_guard lock(mutex_);
    const std::string id = req.matches[1];
    bool known = false;
    // An experience without revisions still counts as known here, while the manifest route answers
    // 404 for it.
    for (const auto& e : experiences_) known = known || e.first == id;
    if (!known) return json_reply(res, 404, {{"error", "experience not found"}});
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // A body that is malformed or has no string "event" is still recorded, with an empty event,
    // and answered with 204.
    std::string event = body.is_object() && body.contains("event") && body["event"].is_string()
                            ? body["event"].get<std::string>()
                            : std::string();
    receipts_.push_back({id, event});
    res.status = 204;
  });
  serve_catalogue();
}

void FakeExperiences::serve_catalogue() {
  FakeServer& server = platform_.server();
  server.on("GET", kListPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!has_bearer(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
    std::lock_guard lock(mutex_);
    if (list_reply_) {
      res.status = list_reply_->status;
      res.set_content(list_reply_->body, list_reply_->content_type);
      return;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, revisions] : experiences_) {
      // With no revision there is no name, loader or size to show, so the entry is left out of the
      // list.
      if (revisions.empty()) continue;
      const FakeRevision& r = revisions.back();
      std::uint64_t total = 0;
      // The sum of the real file sizes: two files of 100 and 250 bytes give a total_bytes of 350.
      for (const auto& f : r.files) total += f.bytes.size();
      list.push_back({{"experience_id", id},
                      {"name", r.name},
                      {"summary", "A fake experience"},
                      {"loader", r.loader},
                      {"mc_version", r.mc_version},
                      {"revision_id", r.revision_id},
                      {"mod_count", r.files.size()},
                      {"total_bytes", total},
                      {"role", "owner"},
                      {"updated_at", "2026-01-01T00:00:00Z"}});
    }
    json_reply(res, 200, {{"experiences", list}});
  });
  server.on("POST", kClaimPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!has_bearer(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string())
      return json_reply(res, 400, {{"error", "code is required"}});
    std::string code = body["code"].get<std::string>();
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so codes that match no invite show up in claimed_codes() too;
    // requests refused with 400 or 401 do not.
    claimed_codes_.push_back(code);
    for (auto& [known, invite] : invites_) {
      if (known != code) continue;
      // The reply is built before the flag changes, so the first claim says already_claimed false
      // and each repeat says true, still with status 200.
      json_reply(res, 200,
                 {{"experience_id", invite.experience_id},
                  {"revision_id", invite.revision_id},
                  {"already_claimed", invite.claimed}});
      invite.claimed = true;
      return;
    }
    json_reply(res, 404, {{"error", "invite not found"}});
  });
}

// Passing none brings back the list built from the stored experiences.
void FakeExperiences::script_list_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  list_reply_ = std::move(reply);
}

void FakeExperiences::add_invite(const std::string& code, const std::string& experience_id,
                                 const std::string& revision_id) {
  std::lock_guard lock(mutex_);
  // Codes are not checked for duplicates; the claim route stops at the first match, so a second
  // invite with the same code is never reached.
  invites_.push_back({code, Invite{experience_id, revision_id, false}});
}

std::vector<std::string> FakeExperiences::claimed_codes() const {
  std::lock_guard lock(mutex_);
  return claimed_codes_;
}

std::string FakeExperiences::file_url(const std::string& id, const std::string& revision,
                                      const FakeExperienceFile& f) const {
  // This key must stay the same as the one add() stores under, or the manifest's links would lead
  // nowhere. It uses just the base name, so "mods/a.jar" and "config/a.jar" in one revision would
  // share a key.
  return platform_.storage_url("experiences/" + id + "/" + revision + "/" + file_name(f.path));
}

void FakeExperiences::add(const std::string& id, std::vector<FakeRevision> revisions) {
  // The objects are stored before the experience is listed, so a manifest never links to a file
  // that is not there yet. It also has to happen before the revisions are moved from.
  for (const auto& r : revisions)
    for (const auto& f : r.files)
      platform_.put_object("experiences/" + id + "/" + r.revision_id + "/" + file_name(f.path), f.bytes);
  std::lock_guard lock(mutex_);
  for (auto& e : experiences_) {
    if (e.first == id) {
      // Adding a known id replaces its whole revision list and keeps its place in the catalogue.
      // Objects stored for the old revisions are not removed here.
      e.second = std::move(revisions);
      return;
    }
  }
  experiences_.emplace_back(id, std::move(revisions));
}

std::string FakeExperiences::manifest_json(const std::string& id, const FakeRevision& revision) const {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  nlohmann::ordered_json mods = nlohmann::ordered_json::array();
  for (const auto& f : revision.files) {
    // For wrong_digest the hash covers one extra byte, so it cannot match the file served; sha1
    // and fileSize stay correct, which leaves sha512 as the sole mismatch.
    std::string sha512 = digest(download::HashAlgorithm::sha512, f.wrong_digest ? f.bytes + "x" : f.bytes);
    nlohmann::ordered_json downloads = nlohmann::ordered_json::array();
    // A given list replaces the default link entirely, so an empty one yields a file with no
    // downloads at all.
    if (f.downloads)
      for (const auto& d : *f.downloads) downloads.push_back(d);
    else
      downloads.push_back(file_url(id, revision.revision_id, f));
    files.push_back({{"path", f.path},
                     {"hashes", {{"sha1", digest(download::HashAlgorithm::sha1, f.bytes)}, {"sha512", sha512}}},
                     {"env", {{"client", f.client}, {"server", "required"}}},
                     {"downloads", downloads},
                     {"fileSize", f.bytes.size()}});
    std::string name = file_name(f.path);
    // Each file also becomes one mod entry, with ids derived from its base name: "a.jar" gives
    // "p-a.jar" and "v-a.jar".
    mods.push_back({{"projectId", "p-" + name},
                    {"slug", name},
                    {"title", name},
                    {"author", "fake"},
                    {"iconUrl", nullptr},
                    {"lane", "core"},
                    {"reason", "part of the demo"},
                    {"isDependency", false},
                    {"requiredBy", nlohmann::ordered_json::array()},
                    {"versionId", "v-" + name},
                    {"versionNumber", "1.0.0"},
                    {"fileName", name}});
  }
  // The ordered JSON type keeps the keys in the order written here. A set manifest_experience_id
  // makes the document name a different experience from the one requested.
  nlohmann::ordered_json doc = {{"formatVersion", 1},
                                {"experienceId", revision.manifest_experience_id.value_or(id)},
                                {"revisionId", revision.revision_id},
                                {"name", revision.name},
                                {"summary", "A fake experience"},
                                {"minecraft", {{"version", revision.mc_version}, {"loader", revision.loader}}},
                                {"worldSeed", nullptr},
                                {"mods", mods},
                                {"files", files}};
  return doc.dump();
}

void FakeExperiences::script_manifest_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  manifest_reply_ = std::move(reply);
}

std::vector<FakeReceipt> FakeExperiences::receipts() const {
  std::lock_guard lock(mutex_);
  return receipts_;
}

// Builds two small jars in memory, each a zip whose single entry is a fabric.mod.json with the
// slug as its id. Both have a correct digest and the default download link.
std::vector<FakeExperienceFile> FakeExperiences::demo_jars() {
  std::vector<FakeExperienceFile> out;
  for (const char* slug : {"demo-core", "demo-extras"}) {
    std::string mod_json = std::string(R"({"schemaVersion":1,"id":")") + slug + R"(","version":"1.0.0"})";
    out.push_back({std::string("mods/") + slug + ".jar", testing::utf8_flagged_zip({{"fabric.mod.json", mod_json}}),
                   "required", false, std::nullopt});
  }
  return out;
}

}  // namespace torv::fakes
