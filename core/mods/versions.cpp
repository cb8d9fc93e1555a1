/*
 * Finds the version of a Modrinth project that suits a profile. choose_modrinth_version looks the
 * project up, asks for its versions by loader and game version, and lets select_modrinth_version
 * pick from the answer. That choice filters by type, status and the presence of a runtime JAR,
 * then compares publication dates. The pick functions return pointers into the data they are
 * given, so the caller must keep it alive and unchanged while using them.
 */
#include "core/mods/versions.hpp"

#include <fmt/format.h>

#include <array>

#include "core/json/write.hpp"
#include "core/net/form.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::mods {

namespace {

constexpr const char* kEncodeLoaderFilter = "Encode Modrinth loader filter: {}";
constexpr const char* kEncodeVersionFilter = "Encode Modrinth version filter: {}";
constexpr const char* kVersionsUrl = "Modrinth versions URL: {}";

// A one-element JSON array without spaces; a text that is not UTF-8 cannot be written.
Result<std::string> one_element_array(std::string_view text, const char* failure) {
  try {
    // The text "fabric" becomes ["fabric"].
    return json::Json::array({std::string(text)}).dump();
  } catch (const std::exception& e) {
    // The format text arrives as a parameter, so fmt cannot check it at compile time and needs
    // fmt::runtime.
    return fail(CoreError::download(fmt::format(fmt::runtime(failure), e.what())));
  }
}

bool eligible(const ModrinthVersion& v, bool release_only) {
  if (release_only && v.version_type != "release") return false;
  if (!v.status.empty() && v.status != "listed") return false;
  return pick_runtime_jar(v) != nullptr;
}

}  // namespace

bool is_runtime_jar(const ModrinthFile& file) {
  static constexpr std::array<std::string_view, 4> kNotRuntime = {"dev-jar", "signature", "sources-jar", "javadoc-jar"};
  if (!util::ascii_lower(file.filename).ends_with(".jar")) return false;
  // Without a file type the name alone decides. A type outside the list above also counts as
  // runtime.
  if (!file.file_type) return true;
  for (auto t : kNotRuntime)
    if (*file.file_type == t) return false;
  return true;
}

// Two passes let a primary JAR later in the list win over an earlier one: with "a.jar" not primary
// and "b.jar" primary, the result is "b.jar". A primary sources JAR is skipped in both passes.
const ModrinthFile* pick_runtime_jar(const ModrinthVersion& version) {
  for (const auto& f : version.files)
    if (is_runtime_jar(f) && f.primary) return &f;
  for (const auto& f : version.files)
    if (is_runtime_jar(f)) return &f;
  return nullptr;
}

const ModrinthVersion* pick_latest_version(const std::vector<ModrinthVersion>& versions, bool release_only) {
  const ModrinthVersion* best = nullptr;
  for (const auto& v : versions) {
    if (!eligible(v, release_only)) continue;
    // Text comparison gives time order as long as the dates share one year-first, fixed-width
    // form: "2024-09-30" sorts before "2024-10-01".
    if (!best || best->date_published <= v.date_published) best = &v;
  }
  return best;
}

// Age does not count between the two passes: an eligible release from March is chosen over a beta
// from May.
const ModrinthVersion* select_modrinth_version(const std::vector<ModrinthVersion>& versions) {
  if (const auto* release = pick_latest_version(versions, true)) return release;
  return pick_latest_version(versions, false);
}

// Appends without clearing `out`, so a caller can gather the dependencies of several versions in
// one list.
void required_dependencies(const ModrinthVersion& version, std::vector<ModrinthDependency>& out) {
  for (const auto& d : version.dependencies)
    if (d.dependency_type == "required") out.push_back(d);
}

std::vector<ModrinthDependency> required_dependencies(const ModrinthVersion& version) {
  std::vector<ModrinthDependency> out;
  required_dependencies(version, out);
  return out;
}

Result<std::string> build_modrinth_versions_url(std::string_view base, std::string_view project_id,
                                                std::string_view loader, std::string_view mc_version) {
  TORV_TRY(auto name, modrinth_loader(loader));
  TORV_TRY(auto loaders, one_element_array(name, kEncodeLoaderFilter));
  TORV_TRY(auto game_versions, one_element_array(util::trim_unicode(mc_version), kEncodeVersionFilter));
  std::string url = std::string(base) + "/project/" + modrinth_path_id(project_id) + "/version";
  if (auto err = net::url_parse_error(url)) return fail(CoreError::http(fmt::format(kVersionsUrl, *err)));
  // The arrays are form-encoded as plain text, so ["fabric"] is sent as %5B%22fabric%22%5D.
  return url + "?" +
         net::form_urlencode({{"loaders", loaders}, {"game_versions", game_versions}, {"include_changelog", "false"}});
}

Result<ChosenVersion> choose_modrinth_version(const ModrinthApi& api, const profile::Profile& profile,
                                              std::string_view loader, std::string_view project_id) {
  auto project = get_modrinth_project(api, project_id);
  if (!project) return fail(std::move(project).error());
  // Uses the id from the lookup, because `project_id` may also be a slug, which Modrinth accepts
  // in its place.
  auto url = build_modrinth_versions_url(api.base, project->id, loader, profile.mc_version);
  if (!url) return fail(std::move(url).error());
  auto body = modrinth_fetch(api, *url, kVersionsOp);
  if (!body) return fail(std::move(body).error());
  auto versions = modrinth_read<std::vector<ModrinthVersion>>(*body, kVersionsOp);
  if (!versions) return fail(std::move(versions).error());
  const ModrinthVersion* chosen = select_modrinth_version(*versions);
  if (!chosen)
    return fail(CoreError::mods(
        fmt::format(kNoCompatibleVersion, project->title, profile.mc_version, modrinth_loader_display(loader))));
  // `chosen` points into the local `versions`, so the version is copied before that list goes
  // away; the project is no longer needed and is moved.
  return ChosenVersion{std::move(*project), *chosen};
}

Result<ModrinthVersion> resolve_modrinth_version(const ModrinthApi& api, const profile::Profile& profile,
                                                 std::string_view loader, std::string_view project_id) {
  auto chosen = choose_modrinth_version(api, profile, loader, project_id);
  if (!chosen) return fail(std::move(chosen).error());
  return std::move(chosen->version);
}

}  // namespace torv::mods
