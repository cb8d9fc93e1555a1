/*
 * Builds the URLs and bodies of catalogue requests and turns the replies into records. The lookups
 * share one path: modrinth_path_id cleans the id, modrinth_fetch sends the request and checks the
 * status, and modrinth_read parses the text under the same operation name, so a failure at either
 * stage names its call. The update check differs by posting a JSON body and by checking the loader
 * name first.
 */
#include "core/mods/client.hpp"

#include <fmt/format.h>

#include "core/json/write.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::mods {

std::string modrinth_api_base(const net::Hosts& hosts) {
  return util::without_trailing_slash(hosts.modrinth_api_url) + "/v2";
}

Result<std::string> modrinth_loader(std::string_view loader) {
  std::string name = util::ascii_lower(util::trim_unicode(loader));
  if (name == "fabric" || name == "forge" || name == "neoforge") return name;
  return fail(CoreError::instance(kLoaderRequired));
}

// Expects a name as modrinth_loader returns it: the comparison is case-sensitive, so "Fabric"
// itself gives "modded".
std::string_view modrinth_loader_display(std::string_view loader) {
  if (loader == "fabric") return "Fabric";
  if (loader == "forge") return "Forge";
  if (loader == "neoforge") return "NeoForge";
  return "modded";
}

// Slashes are removed, not encoded, so "ab/cd" becomes "abcd" before the encoding step.
std::string modrinth_path_id(std::string_view id) {
  std::string stripped;
  for (char c : util::trim_unicode(id))
    if (c != '/') stripped += c;
  return net::url_segment(stripped);
}

// A null `json_body` means GET; otherwise the text is sent by POST. A request without a reply
// reports the client's message, while a reply with a failing status reports that status and its
// body is not used.
Result<std::string> modrinth_fetch(const ModrinthApi& api, const std::string& url, std::string_view op,
                                   const std::string* json_body) {
  auto response = json_body ? api.http.post_json(url, *json_body) : api.http.get(url);
  if (!response) return fail(CoreError::download(fmt::format("{}: {}", op, response.error().message)));
  if (!response->ok()) return fail(CoreError::download(fmt::format("{}: HTTP {}", op, response->status_text())));
  return std::move(response->body);
}

Result<ModrinthProject> get_modrinth_project(const ModrinthApi& api, std::string_view project_id) {
  TORV_TRY(auto body, modrinth_fetch(api, api.base + "/project/" + modrinth_path_id(project_id), kProjectOp));
  return modrinth_read<ModrinthProject>(body, kProjectOp);
}

Result<ModrinthVersion> get_modrinth_version(const ModrinthApi& api, std::string_view version_id) {
  TORV_TRY(auto body, modrinth_fetch(api, api.base + "/version/" + modrinth_path_id(version_id), kVersionOp));
  return modrinth_read<ModrinthVersion>(body, kVersionOp);
}

std::string modrinth_update_body(const std::vector<std::string>& hashes, std::string_view loader,
                                 std::string_view mc_version) {
  json::Json body = json::Json::object();
  body["algorithm"] = "sha512";
  // The single game version still goes out as a list, as in ["1.20.1"], and so does the loader
  // below.
  body["game_versions"] = json::Json::array({std::string(util::trim_unicode(mc_version))});
  body["hashes"] = hashes;
  body["loaders"] = json::Json::array({std::string(loader)});
  return json::dump(body);
}

Result<std::map<std::string, ModrinthVersion>> get_modrinth_updates(const ModrinthApi& api,
                                                                    const std::vector<std::string>& hashes,
                                                                    std::string_view loader,
                                                                    std::string_view mc_version) {
  // Runs before anything is sent, so an unsupported loader costs no request and the body carries
  // the lowercase name whatever case the caller used.
  TORV_TRY(auto name, modrinth_loader(loader));
  std::string body = modrinth_update_body(hashes, name, mc_version);
  TORV_TRY(auto text, modrinth_fetch(api, api.base + "/version_files/update", kUpdateCheckOp, &body));
  return modrinth_read<std::map<std::string, ModrinthVersion>>(text, kUpdateCheckOp);
}

}  // namespace torv::mods
