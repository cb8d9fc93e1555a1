/*
 * Answers the world routes of a FakePlatform from an in-memory list of worlds, while the zips
 * themselves sit in the platform's storage. An upload takes three steps: a request records a grant
 * with the next version number and a storage key, the client stores the zip under that key, and
 * the commit checks the stored object against the grant before adding the version. Leases live on
 * the world and are compared with the clock on each acquire, so nothing has to expire them.
 * Requests and the test-facing accessors share one mutex, which a request holds from routing to
 * its answer.
 */
#include "tests/fakes/platform/worlds.hpp"

#include <httplib.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "core/download/checksum.hpp"
#include "tests/fakes/kit/archive_builder.hpp"

namespace torv::fakes {

namespace {

using Json = nlohmann::ordered_json;

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Formats in UTC, as the trailing Z promises: 0 gives "1970-01-01T00:00:00Z".
std::string rfc3339(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string sha256_hex(const std::string& bytes) {
  download::ChecksumHasher h(download::HashAlgorithm::sha256);
  h.update(bytes);
  return std::move(h).finish();
}

// The names returned here are also the keys of bodies_ and scripts_, so tests must use the same
// spelling. An empty result means that no route matches, which handle turns into a 404.
std::string operation(const std::string& method, const std::vector<std::string>& seg) {
  if (method == "GET" && seg.empty()) return "list_worlds";
  if (method == "GET" && seg.size() == 1) return "get_world";
  if (method == "POST" && seg.size() == 2 && seg[1] == "upload") return "request_world_upload";
  if (method == "POST" && seg.size() == 3 && seg[1] == "upload" && seg[2] == "commit") return "commit_world_upload";
  if (method == "POST" && seg.size() == 2 && seg[1] == "lease") return "acquire_lease";
  if (method == "POST" && seg.size() == 3 && seg[1] == "lease" && seg[2] == "take-over") return "take_over_lease";
  if (method == "DELETE" && seg.size() == 2 && seg[1] == "lease") return "release_lease";
  return "";
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Needs at least one version, since it reads the last one; the list route skips worlds without
// any. A lease is shown for as long as it is set, even past its expiry.
Json world_json(const FakeWorlds::World& w) {
  const auto& v = w.versions.back();
  Json j = {{"world_id", w.id},
            {"display_name", w.display_name},
            {"current_version", v.number},
            {"size_bytes", v.size_bytes},
            {"updated_at", w.updated_at}};
  if (w.last_played_at) j["last_played_at"] = *w.last_played_at;
  if (w.lease)
    j["lease"] = {{"device_id", w.lease->device_id},
                  {"device_label", w.lease->device_label},
                  {"expires_at", rfc3339(w.lease->expires_at)}};
  return j;
}

}  // namespace

FakeWorlds::FakeWorlds(FakePlatform& platform) : platform_(platform) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    std::string m = method;
    // The pattern takes the bare prefix or the prefix followed by a slash, so "/api/torv/worlds"
    // and "/api/torv/worlds/x/lease" arrive here but "/api/torv/worldsx" does not. The method is
    // captured by value because the handler outlives the loop.
    platform_.server().on(m, std::string("^") + kPrefix + "(/.*)?$",
                          [this, m](const httplib::Request& req, httplib::Response& res) { handle(m, req, res); });
  }
}

std::string FakeWorlds::manifest_for(const std::string& level_name, const std::string& display_name) {
  return Json{{"world", {{"display_name", display_name}, {"id", "seeded"}, {"minecraft_level_name", level_name}}}}
      .dump();
}

void FakeWorlds::seed_world(const std::string& id, const std::string& display_name, const std::string& zip,
                            const std::string& manifest_json, std::int32_t version) {
  // Has the same form as the keys granted to uploads. Hashing the id gives a fixed-length folder
  // name whatever characters the id holds; version 3 ends in "/v3.zip".
  const std::string key = "worlds/" + sha256_hex(id).substr(0, 16) + "/v" + std::to_string(version) + ".zip";
  platform_.put_object(key, zip);
  std::lock_guard lock(mutex_);
  World w;
  w.id = id;
  w.display_name = display_name;
  w.versions.push_back(Version{version, key, sha256_hex(zip), static_cast<std::int64_t>(zip.size()), manifest_json});
  worlds_.push_back(std::move(w));
}

void FakeWorlds::seed_examples() {
  seed_world("cloud-meadow", "Meadow",
             testing::utf8_flagged_zip({{"level.dat", "meadow level"}, {"region/r.0.0.mca", std::string(512, 'm')}}),
             manifest_for("Meadow", "Meadow"));
  // Seeded at version 3, so its next upload is granted version 4.
  seed_world("cloud-canyon", "Canyon Run",
             testing::utf8_flagged_zip({{"level.dat", "canyon level"}, {"data/raids.dat", "raids"}}),
             manifest_for("Canyon", "Canyon Run"), 3);
}

void FakeWorlds::set_lease(const std::string& world_id, std::optional<Lease> lease) {
  std::lock_guard lock(mutex_);
  for (auto& w : worlds_)
    if (w.id == world_id) w.lease = std::move(lease);
}

std::optional<FakeWorlds::World> FakeWorlds::world(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : worlds_)
    if (w.id == id) return w;
  return std::nullopt;
}

std::vector<std::string> FakeWorlds::world_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& w : worlds_) out.push_back(w.id);
  return out;
}

std::optional<std::string> FakeWorlds::last_body(const std::string& op) const {
  std::lock_guard lock(mutex_);
  auto it = bodies_.find(op);
  if (it == bodies_.end()) return std::nullopt;
  return it->second;
}

void FakeWorlds::script(const std::string& op, std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  if (reply)
    scripts_[op] = std::move(*reply);
  else
    scripts_.erase(op);
}

void FakeWorlds::on_commit(std::function<void(const std::string& json)> fn) {
  std::lock_guard lock(mutex_);
  on_commit_ = std::move(fn);
}

void FakeWorlds::handle(const std::string& method, const httplib::Request& req, httplib::Response& res) {
  const auto seg = path_segments(req.target, FakeWorlds::kPrefix);
  const std::string op = operation(method, seg);
  // Held until the answer is complete, because the code below keeps pointers and references into
  // worlds_ and grants_.
  std::lock_guard lock(mutex_);
  if (op.empty()) return send_json(res, 404, {{"error", "no such route"}});
  // Recorded ahead of the scripted reply and the token check, so last_body also shows requests
  // that were refused.
  bodies_[op] = req.body;
  // A scripted reply comes before authorization and leaves the worlds, grants and leases
  // untouched.
  if (auto it = scripts_.find(op); it != scripts_.end()) {
    res.status = it->second.status;
    res.set_content(it->second.body, it->second.content_type);
    return;
  }
  const std::string auth = req.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so the size test refuses an empty token. Any other token is
  // accepted, without looking up its user.
  if (auth.size() <= 7 || auth.rfind("Bearer ", 0) != 0) return send_json(res, 401, {{"error", "unauthorized"}});
  if (op == "list_worlds") {
    Json list = Json::array();
    for (const auto& w : worlds_)
      if (!w.versions.empty()) list.push_back(world_json(w));
    return send_json(res, 200, {{"worlds", list}, {"total", list.size()}});
  }
  // Every operation left at this point has at least one path segment; only list_worlds goes
  // without, and it has returned.
  const std::string& id = seg[0];
  World* world = nullptr;
  for (auto& w : worlds_)
    if (w.id == id) world = &w;
  // Parsing without exceptions turns an empty or malformed body into a discarded value, which then
  // fails the is_object checks.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  const std::int64_t now = now_seconds();

  if (op == "request_world_upload") {
    if (!body.is_object() || !body.contains("expected_zip_sha256")) return send_json(res, 400, {{"error", "bad body"}});
    if (!world) {
      // The new world has no version yet, so it stays out of the list and get_world answers 404
      // until a commit succeeds. The pointer is taken after the push, which may move the vector's
      // elements.
      worlds_.push_back(World{id, body.value("display_name", id), {}, rfc3339(now), std::nullopt, std::nullopt});
      world = &worlds_.back();
    }
    // Only a commit advances the number, so asking again before committing grants the same version
    // and key and replaces the earlier expected digest.
    const std::int32_t next = world->versions.empty() ? 1 : world->versions.back().number + 1;
    const std::string key = "worlds/" + sha256_hex(id).substr(0, 16) + "/v" + std::to_string(next) + ".zip";
    grants_[id] = Grant{next, key, body["expected_zip_sha256"].get<std::string>()};
    return send_json(
        res, 200,
        {{"upload_url", platform_.storage_url(key)}, {"version_number", next}, {"r2_key", key}, {"expires_in", 600}});
  }
  if (!world && (op == "acquire_lease" || op == "take_over_lease")) {
    // A world can be leased before its first upload.
    worlds_.push_back(World{id, id, {}, rfc3339(now), std::nullopt, std::nullopt});
    world = &worlds_.back();
  }
  if (!world) return send_json(res, 404, {{"error", "world not found"}});

  if (op == "get_world") {
    if (world->versions.empty()) return send_json(res, 404, {{"error", "world has no versions"}});
    const auto& v = world->versions.back();
    return send_json(res, 200,
                     {{"world_id", world->id},
                      {"current_version", v.number},
                      {"manifest", nlohmann::json::parse(v.manifest_json, nullptr, false)},
                      {"download_url", platform_.storage_url(v.key)},
                      {"size_bytes", v.size_bytes},
                      {"zip_sha256", v.sha256},
                      {"expires_in", 600}});
  }
  if (op == "commit_world_upload") {
    auto grant = grants_.find(id);
    // A missing version_number reads as -1, which does not match a grant counted up from 1.
    if (grant == grants_.end() || !body.is_object() || body.value("version_number", -1) != grant->second.version)
      return send_json(res, 409, {{"error", "no matching upload grant"}});
    auto zip = platform_.object_info(grant->second.key);
    // The stored zip must match both the digest sent with this commit and the one announced when
    // the grant was made. A mismatch leaves the grant in place, so the client can upload again and
    // retry the commit.
    if (!zip || zip->sha256 != body.value("zip_sha256", "") || zip->sha256 != grant->second.expected_sha256)
      return send_json(res, 400, {{"error", "uploaded zip does not match"}});
    // Appending keeps the newest version last, which is what the versions.back() calls rely on.
    world->versions.push_back(Version{grant->second.version, grant->second.key, zip->sha256,
                                      static_cast<std::int64_t>(zip->size), body["manifest"].dump()});
    world->updated_at = rfc3339(now);
    // A grant is good for one commit; repeating the same commit gets a 409. The grant's fields
    // must be copied before this, as the iterator ends here.
    grants_.erase(grant);
    const auto& v = world->versions.back();
    // Runs with mutex_ held, so the callback must not call this object's locking methods, such as
    // world() or set_lease(), on the same thread.
    if (on_commit_)
      on_commit_(
          Json{{"world_id", world->id}, {"display_name", world->display_name}, {"version_number", v.number}}.dump());
    return send_json(res, 200, {{"world_id", world->id}, {"version_number", v.number}, {"size_bytes", v.size_bytes}});
  }
  const std::string device = body.is_object() ? body.value("device_id", "") : "";
  // A lease blocks other devices only while its expiry lies in the future. Taken at 1000 for 600
  // seconds, it refuses another device at 1599 and yields at 1600; the holder itself can renew at
  // any time.
  const bool held_elsewhere = world->lease && world->lease->device_id != device && world->lease->expires_at > now;
  // A refusal is still a 200, with the holder named in the body. Take-over skips this test and
  // replaces the lease whoever holds it.
  if (op == "acquire_lease" && held_elsewhere)
    return send_json(res, 200,
                     {{"acquired", false},
                      {"held_by",
                       {{"device_id", world->lease->device_id},
                        {"device_label", world->lease->device_label},
                        {"expires_at", rfc3339(world->lease->expires_at)}}}});
  if (op == "acquire_lease" || op == "take_over_lease") {
    world->lease = Lease{device, body.value("device_label", ""), now + body.value("ttl_seconds", 600)};
    return send_json(res, 200, {{"acquired", true}, {"expires_at", rfc3339(world->lease->expires_at)}});
  }
  // release_lease
  const bool released = world->lease && world->lease->device_id == device;
  if (released) world->lease.reset();
  return send_json(res, 200, {{"released", released}});
}

}  // namespace torv::fakes
