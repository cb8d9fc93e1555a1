/*
 * Serves a mod catalogue from records in memory, turning them into JSON anew for each request, so
 * a project added later shows up at once. GET requests go through one catch-all handler into
 * serve_get, update checks through update_answer; both look at projects_ and filter versions with
 * fits. Scripted answers are looked up first on either route. One mutex guards the projects,
 * scripts and request logs, and it is not recursive, so the handlers release it before they call a
 * method that takes it.
 */
#include "tests/fakes/modrinth/fake_modrinth.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/download/checksum.hpp"
#include "core/net/http_client.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

namespace torv::fakes {

namespace {

using ojson = nlohmann::ordered_json;

// One common element is enough; an empty wanted list matches nothing.
bool any_in(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
  for (const auto& w : wanted)
    if (std::find(have.begin(), have.end(), w) != have.end()) return true;
  return false;
}

// A JSON array of strings from a query value; none when it is absent or unreadable.
std::optional<std::vector<std::string>> string_list(const std::multimap<std::string, std::string>& params,
                                                    const std::string& key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  // With exceptions off, malformed text parses to a discarded value, which is not an array and so
  // counts as no filter.
  auto parsed = nlohmann::json::parse(it->second, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> out;
  // Elements that are not strings are dropped. A list left empty is still a filter, and it matches
  // no version, unlike nullopt, which lets them all through.
  for (const auto& v : parsed)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// A filter that is absent passes; those present must both match. A version for {"fabric"} fits
// loaders ["fabric","quilt"], but not ["quilt"].
bool fits(const FakeModVersion& v, const std::optional<std::vector<std::string>>& loaders,
          const std::optional<std::vector<std::string>>& game_versions) {
  return (!loaders || any_in(v.loaders, *loaders)) && (!game_versions || any_in(v.game_versions, *game_versions));
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so bytes above 127 go through
  // unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string FakeModrinth::sha512_of(const std::string& bytes) { return sha512_hex(bytes); }

FakeModrinth::FakeModrinth(std::string mc_version) : mc_version_(std::move(mc_version)) {
  // Status, body and type start out as the not-found answer, which serve_get leaves untouched when
  // nothing matches.
  server_.on("GET", "^/.*", [this](const httplib::Request& req, httplib::Response& res) {
    std::multimap<std::string, std::string> params(req.params.begin(), req.params.end());
    int status = 404;
    std::string body = "{\"error\":\"not_found\"}";
    std::string type = "application/json";
    {
      // This scope ends before serve_get, which locks the same mutex; holding it across the call
      // would deadlock.
      std::lock_guard lock(mutex_);
      if (req.path == "/v2/search") {
        // Keeps the query as sent, still percent-encoded, so a test can check the exact encoding.
        // A search is logged even when a scripted answer replaces its result.
        std::string raw = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
        search_queries_.push_back(raw);
      }
    }
    serve_get(req.path, params, status, body, type);
    res.status = status;
    res.set_content(body, type);
  });
  server_.on("POST", "/v2/version_files/update", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      // Logged before the script lookup, so checks that get a scripted error are counted too.
      update_bodies_.push_back(req.body);
      if (auto it = scripted_.find(req.path); it != scripted_.end()) {
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
        return;
      }
    }
    // Runs after the lock is released, because update_answer takes it itself.
    res.set_content(update_answer(req.body), "application/json");
  });
  // Started before the project below is built, since file_url puts the server's address into
  // fabric_api_.url.
  server_.start();

  // The Fabric API as the loader installer fetches it: a non-primary sources file listed before
  // the primary jar.
  fabric_api_.path = "fabric-api-0.92.2+" + mc_version_ + ".jar";
  fabric_api_.content = make_zip({{"fabric.mod.json", R"({"id":"fabric-api"})"}});
  fabric_api_.url = file_url("v1", fabric_api_.path);
  FakeModVersion v{"v1", "0.92.2+" + mc_version_, "2026-01-01T00:00:00Z", {mc_version_}, {"fabric"}, {}, {}};
  v.files.push_back(FakeModFile{"fabric-api-sources.jar", make_zip({{"README", "sources"}}), false});
  v.files.push_back(FakeModFile{fabric_api_.path, fabric_api_.content, true});
  // The same name and bytes are in fabric_api_ and in the primary file, so a download can be
  // compared with fabric_api().
  add_project(FakeModProject{"P7dR8mSH", "fabric-api", "Fabric API", std::nullopt, {v}});
}

FakeModrinth::~FakeModrinth() { server_.stop(); }

void FakeModrinth::add_project(FakeModProject project) {
  std::lock_guard lock(mutex_);
  // The map is ordered by id, so searches list projects by id and not in the order they were
  // added.
  projects_[project.id] = std::move(project);
}

std::string FakeModrinth::file_url(const std::string& version_id, const std::string& filename) const {
  // Names are escaped as single path segments here, while serve_get compares the decoded request
  // path with the raw names.
  return server_.url("/cdn/" + net::url_segment(version_id) + "/" + net::url_segment(filename));
}

void FakeModrinth::set_file(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  // The key is the path without its query string, so one script answers whatever filters the
  // request carries.
  scripted_[path] = {status, std::move(body)};
}

void FakeModrinth::remove_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The model answers the path again from here on.
  scripted_.erase(path);
}

std::vector<std::string> FakeModrinth::update_bodies() const {
  std::lock_guard lock(mutex_);
  return update_bodies_;
}

std::vector<std::string> FakeModrinth::search_queries() const {
  std::lock_guard lock(mutex_);
  return search_queries_;
}

namespace {

// The url callback lends this free function the fake's file_url. It runs while callers hold the
// mutex, so it must not lock.
ojson version_json(const FakeModProject& p, const FakeModVersion& v,
                   const std::function<std::string(const std::string&, const std::string&)>& url) {
  ojson files = ojson::array();
  for (const auto& f : v.files) {
    ojson hashes = {{"sha1", sha1_hex(f.content)}};
    // Hashing the content plus "!" gives a well-formed digest that cannot match the download,
    // while sha1 and size stay true.
    if (!f.no_digest) hashes["sha512"] = sha512_hex(f.wrong_digest ? f.content + "!" : f.content);
    ojson file = {{"hashes", hashes},     {"url", url(v.id, f.filename)}, {"filename", f.filename},
                  {"primary", f.primary}, {"size", f.content.size()},     {"file_type", nullptr}};
    if (f.file_type) file["file_type"] = *f.file_type;
    files.push_back(file);
  }
  ojson deps = ojson::array();
  for (const auto& d : v.dependencies) {
    ojson dep = {{"version_id", nullptr},
                 {"project_id", nullptr},
                 {"file_name", nullptr},
                 {"dependency_type", d.dependency_type}};
    // Each id stays null unless the record sets it; a dependency on a project without a pin has a
    // null version_id.
    if (d.version_id) dep["version_id"] = *d.version_id;
    if (d.project_id) dep["project_id"] = *d.project_id;
    deps.push_back(dep);
  }
  return {{"id", v.id},
          {"project_id", p.id},
          {"author_id", "fake-author"},
          {"name", p.title + " " + v.version_number},
          {"version_number", v.version_number},
          {"changelog", nullptr},
          {"game_versions", v.game_versions},
          {"version_type", v.version_type},
          {"loaders", v.loaders},
          {"status", v.status},
          {"date_published", v.date_published},
          {"downloads", 0},
          {"files", files},
          {"dependencies", deps}};
}

ojson hit_json(const FakeModProject& p) {
  ojson hit = {{"project_id", p.id},
               {"project_type", "mod"},
               {"slug", p.slug},
               {"author", p.author},
               {"title", p.title},
               {"description", p.description},
               {"downloads", p.downloads},
               {"follows", 0},
               {"client_side", "optional"},
               {"server_side", "optional"},
               {"versions", ojson::array()}};
  // Collects each loader once, in the order first met across the versions.
  std::vector<std::string> loaders;
  for (const auto& v : p.versions)
    for (const auto& l : v.loaders)
      if (std::find(loaders.begin(), loaders.end(), l) == loaders.end()) loaders.push_back(l);
  hit["categories"] = loaders;
  if (p.icon_url) hit["icon_url"] = *p.icon_url;
  // Takes the last version in the list, whatever its date; update_answer goes by date instead.
  if (!p.versions.empty()) hit["latest_version"] = p.versions.back().id;
  return hit;
}

}  // namespace

void FakeModrinth::serve_get(const std::string& path, const std::multimap<std::string, std::string>& params,
                             int& status, std::string& body, std::string& type) const {
  std::lock_guard lock(mutex_);
  // A scripted body keeps the caller's JSON content type, even for a download path.
  if (auto it = scripted_.find(path); it != scripted_.end()) {
    status = it->second.first;
    body = it->second.second;
    return;
  }
  auto url = [this](const std::string& vid, const std::string& name) { return file_url(vid, name); };
  // Accepts an id or a slug. The pointer leads into projects_, so it may only be used while the
  // lock is held.
  auto find_project = [&](const std::string& key) -> const FakeModProject* {
    for (const auto& [id, p] : projects_)
      if (id == key || p.slug == key) return &p;
    return nullptr;
  };
  if (path == "/v2/search") {
    std::string loader;
    std::string game_version;
    // Facets are an array of groups, such as [["categories:fabric"],["versions:torv-fake-1.0"]].
    // The text after the 11 or 9 characters of the prefix is kept, and a later facet of the same
    // kind replaces an earlier one.
    if (auto it = params.find("facets"); it != params.end()) {
      auto facets = nlohmann::json::parse(it->second, nullptr, false);
      if (facets.is_array())
        for (const auto& group : facets)
          for (const auto& f : group) {
            std::string text = f.is_string() ? f.get<std::string>() : "";
            if (text.starts_with("categories:")) loader = text.substr(11);
            if (text.starts_with("versions:")) game_version = text.substr(9);
          }
    }
    std::string query = params.count("query") ? lower(params.find("query")->second) : "";
    ojson hits = ojson::array();
    for (const auto& [id, p] : projects_) {
      // A single version has to match both loader and game version; two versions that match one
      // each do not make a hit.
      bool fit = std::any_of(p.versions.begin(), p.versions.end(), [&](const FakeModVersion& v) {
        return fits(v, std::vector<std::string>{loader}, std::vector<std::string>{game_version});
      });
      // Both sides are lower-cased, and a request without a query matches on any title.
      if (fit && lower(p.title).find(query) != std::string::npos) hits.push_back(hit_json(p));
    }
    status = 200;
    // There is no paging: every hit is returned, and limit and total_hits are both their count.
    body = ojson{{"hits", hits}, {"offset", 0}, {"limit", hits.size()}, {"total_hits", hits.size()}}.dump();
    return;
  }
  if (path.starts_with("/v2/project/")) {
    // Cuts the 12-character prefix, then the 8 of "/version" if present:
    // "/v2/project/torv-lib/version" leaves "torv-lib".
    std::string rest = path.substr(12);
    bool versions = rest.ends_with("/version");
    if (versions) rest.resize(rest.size() - 8);
    const FakeModProject* p = find_project(rest);
    // Returning early keeps the 404 set by the caller.
    if (!p) return;
    status = 200;
    if (!versions) {
      ojson project = {{"id", p->id}, {"slug", p->slug}, {"title", p->title}, {"project_type", "mod"}};
      if (p->icon_url) project["icon_url"] = *p->icon_url;
      body = project.dump();
      return;
    }
    auto loaders = string_list(params, "loaders");
    auto game_versions = string_list(params, "game_versions");
    ojson list = ojson::array();
    for (const auto& v : p->versions)
      if (fits(v, loaders, game_versions)) list.push_back(version_json(*p, v, url));
    body = list.dump();
    return;
  }
  if (path.starts_with("/v2/version/")) {
    std::string id = path.substr(12);
    for (const auto& [pid, p] : projects_)
      for (const auto& v : p.versions)
        if (v.id == id) {
          status = 200;
          body = version_json(p, v, url).dump();
          return;
        }
    return;
  }
  if (path.starts_with("/cdn/")) {
    for (const auto& [pid, p] : projects_)
      for (const auto& v : p.versions)
        for (const auto& f : v.files)
          if (!f.missing && path == "/cdn/" + v.id + "/" + f.filename) {
            status = 200;
            body = f.content;
            type = "application/java-archive";
            return;
          }
  }
}

std::string FakeModrinth::update_answer(const std::string& request_body) const {
  auto request = nlohmann::json::parse(request_body, nullptr, false);
  // An unreadable request, or one without hashes, gets an empty object, the same answer as when no
  // digest is known.
  if (!request.is_object() || !request.contains("hashes")) return "{}";
  std::optional<std::vector<std::string>> loaders;
  std::optional<std::vector<std::string>> game_versions;
  if (request.contains("loaders")) loaders = request["loaders"].get<std::vector<std::string>>();
  if (request.contains("game_versions")) game_versions = request["game_versions"].get<std::vector<std::string>>();
  auto url = [this](const std::string& vid, const std::string& name) { return file_url(vid, name); };
  std::lock_guard lock(mutex_);
  ojson answer = ojson::object();
  for (const auto& hash : request["hashes"]) {
    if (!hash.is_string()) continue;
    for (const auto& [pid, p] : projects_) {
      // Digests are computed from the real content, so a file listed with a wrong digest or none
      // is still found by its true one.
      bool owns = std::any_of(p.versions.begin(), p.versions.end(), [&](const FakeModVersion& v) {
        return std::any_of(v.files.begin(), v.files.end(),
                           [&](const FakeModFile& f) { return sha512_hex(f.content) == hash.get<std::string>(); });
      });
      if (!owns) continue;
      const FakeModVersion* newest = nullptr;
      // Dates in one ISO format sort as text, and <= lets the later entry win a tie. For the bytes
      // of lib-100 (2026-01-01) this picks lib-110 (2026-02-01); for those of lib-110 it picks
      // lib-110 itself.
      for (const auto& v : p.versions)
        if (fits(v, loaders, game_versions) && (!newest || newest->date_published <= v.date_published)) newest = &v;
      // A digest whose project has no fitting version is left out of the answer.
      if (newest) answer[hash.get<std::string>()] = version_json(p, *newest, url);
    }
  }
  return answer.dump();
}

void FakeModrinth::seed_examples() {
  const std::string mc = mc_version_;
  // The version is written into the jar, so 1.0.0 and 1.1.0 of a mod differ in bytes and digest,
  // as the update lookup needs. The doubled braces are fmt's escape for literal ones.
  auto jar = [](const std::string& id, const std::string& version) {
    return make_zip({{"fabric.mod.json", fmt::format(R"({{"id":"{}","version":"{}"}})", id, version)}});
  };
  auto version = [&](const std::string& id, const std::string& number, const std::string& date, const std::string& file,
                     const std::string& mod_id) {
    FakeModVersion v{id, number, date, {mc}, {"fabric"}, {}, {}};
    v.files.push_back(FakeModFile{file, jar(mod_id, number)});
    return v;
  };
  add_project(FakeModProject{"TorvLib1",
                             "torv-lib",
                             "Torv Lib",
                             std::nullopt,
                             {version("lib-100", "1.0.0", "2026-01-01T00:00:00Z", "torv-lib-1.0.0.jar", "torvlib"),
                              version("lib-110", "1.1.0", "2026-02-01T00:00:00Z", "torv-lib-1.1.0.jar", "torvlib")}});
  FakeModVersion mod = version("mod-100", "1.0.0", "2026-01-15T00:00:00Z", "torv-mod-1.0.0.jar", "torvmod");
  // Names no version, so the choice among the library's versions is left to the resolver.
  mod.dependencies.push_back(FakeModDependency{"TorvLib1", std::nullopt});
  add_project(FakeModProject{"TorvMod1", "torv-mod", "Torv Mod", "https://example.invalid/torv-mod.png", {mod}});
  FakeModVersion pinned = version("pin-100", "1.0.0", "2026-01-20T00:00:00Z", "torv-pinned-1.0.0.jar", "torvpin");
  // The pin names lib-100 although lib-110 is newer, so a resolver that just takes the newest
  // version is caught.
  pinned.dependencies.push_back(FakeModDependency{"TorvLib1", "lib-100"});
  add_project(FakeModProject{"TorvPin1", "torv-pinned", "Torv Pinned", std::nullopt, {pinned}});
}

}  // namespace torv::fakes
