// The fake platform's mod library, download lookup and iteration endpoints.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/download/checksum.hpp"
#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::fakes {

namespace {

// Copies a scripted reply into the response: status and headers first, then the body with its own
// content type. Callers either hold mutex_ or pass a private copy, so the script cannot change
// halfway through.
void answer(const ScriptedReply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(r.body, r.content_type);
}

std::string sha256_of(std::string_view bytes) {
  download::ChecksumHasher h(download::HashAlgorithm::sha256);
  h.update(bytes);
  return std::move(h).finish();
}

void not_found(httplib::Response& res, const std::string& what) {
  res.status = 404;
  res.set_content(nlohmann::json{{"error", what + " not found"}}.dump(), "application/json");
}

// Builds one library entry. Everything not passed in is fixed here, and ordered_json keeps the
// keys in the order written. add_run_kind_mods overwrites game_version and mod_side afterwards.
nlohmann::ordered_json mod(const char* gen, const char* name, const char* game, const char* platform,
                           std::int32_t latest) {
  return {{"generation_id", gen},
          {"mod_name", name},
          {"mod_id", "mymod"},
          {"game", game},
          {"platform", platform},
          {"game_version", "1.21.1"},
          {"mod_side", "both"},
          {"latest_version", latest},
          {"status", "ready"},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-02T00:00:00Z"}};
}

}  // namespace

// Builds the status JSON from its arguments alone. ready is tested before failed, so passing both
// as true gives "succeeded" while both flags are still reported as true; neither gives "running".
std::string FakePlatform::iteration_status_body(const std::string& id, const std::string& generation_id, bool ready,
                                                bool failed, const std::optional<std::string>& error) {
  nlohmann::ordered_json body = {{"id", id},
                                 {"generation_id", generation_id},
                                 {"iteration_number", 1},
                                 {"status", ready    ? "succeeded"
                                            : failed ? "failed"
                                                     : "running"},
                                 {"expected_version", 2},
                                 {"ready", ready},
                                 {"failed", failed},
                                 {"created_at", "2026-01-01T00:00:00Z"},
                                 {"updated_at", "2026-01-01T00:00:10Z"}};
  // Without an error the key is left out altogether rather than sent as null.
  if (error) body["error_message"] = *error;
  return body.dump();
}

// Seeds three library entries and registers the list, download, iterate and iteration status
// routes. Only gen-mymod gets artifacts here, so a download lookup for the other two answers 404
// until one is added.
void FakePlatform::serve_mod_library() {
  mods_json_ = nlohmann::ordered_json::array({mod("gen-mymod", "My Mod", "minecraft", "fabric", 6),
                                              mod("gen-bedrock", "Bedrock Mod", "minecraft", "bedrock", 1),
                                              mod("gen-other", "Other Game Mod", "terraria", "tmodloader", 1)})
                   .dump();
  // Starting from an empty list keeps a repeated call from listing versions 5 and 6 twice. The
  // newest, 6, agrees with the latest_version given in the library entry.
  artifacts_["gen-mymod"] = {};
  for (std::int32_t v : {5, 6}) {
    std::string name = "mymod-v" + std::to_string(v) + ".jar";
    std::string bytes = "jar of mymod version " + std::to_string(v);
    store_object_locked("jars/gen-mymod/" + name, bytes);
    artifacts_["gen-mymod"].push_back({v, name, sha256_of(bytes), bytes.size()});
  }

  server_.on("GET", "/api/torv/mods", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (mod_list_reply_) return answer(*mod_list_reply_, res);
    // The total is counted from the current text, so it follows set_mods_json and
    // add_run_kind_mods. mods_json_ must hold valid JSON, because parse throws otherwise.
    auto mods = nlohmann::json::parse(mods_json_);
    res.set_content(R"({"mods":)" + mods_json_ + R"(,"total":)" + std::to_string(mods.size()) + "}",
                    "application/json");
  });

  server_.on("GET", R"(^/api/torv/mods/([^/]+)/download$)",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::function<void()> hook;
               {
                 // The hook is copied under the lock but called after its release, so it may use
                 // methods such as add_artifact that take mutex_ themselves. The lookup comes
                 // later, so whatever the hook changes already shows in this reply.
                 std::lock_guard lock(mutex_);
                 hook = download_hook_;
               }
               if (hook) hook();
               std::lock_guard lock(mutex_);
               const std::string gen = req.matches[1];
               auto it = artifacts_.find(gen);
               // An empty list counts as unknown too, since the iterate route creates one through
               // artifacts_[gen] for an id it has not seen.
               if (it == artifacts_.end() || it->second.empty()) return not_found(res, "Mod");
               const Artifact* pick = nullptr;
               if (req.has_param("version")) {
                 // Versions are compared as text: "6" finds version 6, but "06" finds nothing and
                 // ends in the Artifact 404.
                 for (const auto& a : it->second)
                   if (std::to_string(a.version) == req.get_param_value("version")) pick = &a;
               } else {
                 // Picks the highest version whatever the list order, so 5 and 6 give 6. pick
                 // points into the vector and is valid only while the lock is held and the list
                 // stays unchanged.
                 for (const auto& a : it->second)
                   if (!pick || a.version > pick->version) pick = &a;
               }
               if (!pick) return not_found(res, "Artifact");
               nlohmann::ordered_json body = {{"url", storage_url("jars/" + gen + "/" + pick->file_name)},
                                              {"file_name", pick->file_name},
                                              {"expires_in", 600}};
               // wrong_sha256_ has an effect only when digests are on. The file size stays the
               // real one, so just the hash disagrees with the stored bytes.
               if (artifact_digests_) {
                 body["sha256"] = wrong_sha256_ ? sha256_of("other bytes") : pick->sha256;
                 body["file_size"] = pick->size;
               }
               res.set_content(body.dump(), "application/json");
             });

  server_.on("POST", R"(^/api/torv/mods/([^/]+)/iterate$)",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               // A scripted reply returns before an iteration is recorded, so an id named in it
               // needs its own status script to be pollable.
               if (iterate_reply_) return answer(*iterate_reply_, res);
               const std::string gen = req.matches[1];
               // Starting from 1 makes an unknown or empty generation expect version 2; gen-mymod
               // with versions 5 and 6 expects 7. The artifact itself appears only once the status
               // route reports ready.
               std::int32_t latest = 1;
               for (const auto& a : artifacts_[gen]) latest = std::max(latest, a.version);
               // The id is taken before the insertion and iteration_number after it, so both carry
               // the same number: "iter-1" goes with 1.
               const std::string id = "iter-" + std::to_string(iterations_.size() + 1);
               iterations_[id] = Iteration{gen, latest + 1};
               nlohmann::ordered_json body = {{"generation_id", gen},
                                              {"iteration_id", id},
                                              {"iteration_number", static_cast<int>(iterations_.size())},
                                              {"expected_version", latest + 1},
                                              {"job_run_id", "job-" + id}};
               res.set_content(body.dump(), "application/json");
             });

  server_.on("GET", R"(^/api/torv/mods/([^/]+)/iteration/([^/]+)$)",
             [this](const httplib::Request& req, httplib::Response& res) {
               const std::string gen = req.matches[1];
               const std::string id = req.matches[2];
               std::optional<ScriptedReply> scripted;
               {
                 std::lock_guard lock(mutex_);
                 // Scripted replies are served in order and the last one repeats: with two
                 // replies, four polls get the first, then the second three times. An empty script
                 // falls through to the built-in behaviour.
                 if (auto s = status_scripts_.find(id); s != status_scripts_.end() && !s->second.empty())
                   scripted = s->second[std::min(status_served_[id]++, s->second.size() - 1)];
               }
               // The reply was copied out so that the delay runs without mutex_ and other requests
               // can proceed. This path skips the iteration record: it advances no poll count and
               // publishes no artifact.
               if (scripted) {
                 // A stalled platform: nothing at all is sent for a while.
                 if (scripted->delay.count() > 0 && !server_.pause(scripted->delay)) return;
                 return answer(*scripted, res);
               }
               std::lock_guard lock(mutex_);
               auto it = iterations_.find(id);
               // An iteration is visible only under the generation it was started for; a wrong
               // pairing gets the same 404 as an unknown id.
               if (it == iterations_.end() || it->second.generation_id != gen) return not_found(res, "Iteration");
               Iteration& iter = it->second;
               // The post-increment makes the first poll report "running" and later ones
               // "succeeded".
               const bool ready = iter.polls++ > 0;
               if (ready) {
                 auto& list = artifacts_[gen];
                 // Later polls, or a second iteration expecting the same version, must not add the
                 // artifact twice.
                 bool present = false;
                 for (const auto& a : list) present = present || a.version == iter.expected_version;
                 if (!present) {
                   // The new name reuses the stem of the first artifact: "mymod-v5.jar" is cut
                   // after "-v" to "mymod-v", giving "mymod-v7.jar". With no artifacts the
                   // generation id serves as the stem.
                   std::string prefix = list.empty()
                                            ? gen + "-v"
                                            : list.front().file_name.substr(0, list.front().file_name.rfind("-v") + 2);
                   std::string name = prefix + std::to_string(iter.expected_version) + ".jar";
                   std::string bytes = "jar of " + name;
                   store_object_locked("jars/" + gen + "/" + name, bytes);
                   list.push_back({iter.expected_version, name, sha256_of(bytes), bytes.size()});
                 }
               }
               res.set_content(iteration_status_body(id, gen, ready, false), "application/json");
             });
}

void FakePlatform::set_mods_json(std::string mods_array) {
  std::lock_guard lock(mutex_);
  mods_json_ = std::move(mods_array);
}

void FakePlatform::script_mod_list_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  mod_list_reply_ = std::move(reply);
}

void FakePlatform::add_artifact(const std::string& generation_id, std::int32_t version, const std::string& file_name,
                                std::string bytes) {
  std::lock_guard lock(mutex_);
  auto& list = artifacts_[generation_id];
  // Dropping the old entry first keeps one artifact per version, so adding a version again
  // replaces it in lookups.
  std::erase_if(list, [&](const Artifact& a) { return a.version == version; });
  list.push_back({version, file_name, sha256_of(bytes), bytes.size()});
  store_object_locked("jars/" + generation_id + "/" + file_name, bytes);
}

void FakePlatform::add_run_kind_mods(const std::string& mc_version) {
  struct Kind {
    const char* generation;
    const char* name;
    const char* game;
    const char* platform;
    const char* side;
  };
  const Kind kinds[] = {
      {"gen-paper", "Paper Plugin", "minecraft", "paper", "SERVER"},
      {"gen-fabric-server", "Fabric Server Mod", "minecraft", "fabric", "SERVER"},
      {"gen-fabric-client", "Fabric Client Mod", "minecraft", "fabric", "CLIENT"},
      {"gen-neoforge", "NeoForge Mod", "minecraft", "neoforge", "BOTH"},
      {"gen-other-game", "Other Game Mod", "terraria", "tmodloader", "BOTH"},
  };
  {
    // The lock covers only the library edit. It has to end before the second loop, because
    // add_artifact locks mutex_ itself.
    std::lock_guard lock(mutex_);
    // The entries are appended to the library already there; an unset library counts as an empty
    // array.
    auto mods = nlohmann::ordered_json::parse(mods_json_.empty() ? "[]" : mods_json_);
    for (const auto& k : kinds) {
      auto m = mod(k.generation, k.name, k.game, k.platform, 1);
      m["game_version"] = mc_version;
      m["mod_side"] = k.side;
      mods.push_back(std::move(m));
    }
    mods_json_ = mods.dump();
  }
  for (const auto& k : kinds) {
    // Drops the four characters of "gen-", so "gen-paper" becomes "paper" and its file
    // "paper-v1.jar".
    const std::string stem = std::string(k.generation).substr(4);
    add_artifact(k.generation, 1, stem + "-v1.jar", "jar of " + stem + " version 1");
  }
}

void FakePlatform::set_artifact_digests(bool with_digests, bool wrong_sha256) {
  std::lock_guard lock(mutex_);
  artifact_digests_ = with_digests;
  wrong_sha256_ = wrong_sha256;
}

void FakePlatform::on_download_lookup(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  download_hook_ = std::move(hook);
}

void FakePlatform::script_iterate_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  iterate_reply_ = std::move(reply);
}

// Resets the served count, so a new script starts at its first reply even if the iteration was
// polled before. The id need not belong to a recorded iteration.
void FakePlatform::script_iteration_status(const std::string& iteration_id, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  status_scripts_[iteration_id] = std::move(replies);
  status_served_[iteration_id] = 0;
}

// The path built here must stay in step with the iteration status route, or the count refers to a
// different path.
std::size_t FakePlatform::iteration_status_requests(const std::string& generation_id,
                                                    const std::string& iteration_id) const {
  return server_.count("/api/torv/mods/" + generation_id + "/iteration/" + iteration_id);
}

}  // namespace torv::fakes
