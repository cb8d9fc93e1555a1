/*
 * Turns stored instance and profile records into the pieces a deploy works with. The two store
 * listings become the picker's rows, and a chosen record becomes a DeploySource whose root folder
 * is also where the jar scan for its manifest starts. A filled manifest is condensed into the
 * announcement summary together with a size the caller supplies, since the manifest is not asked
 * for one.
 */
#include "core/parties/deploy/sources.hpp"

#include <dirent.h>

#include <memory>

#include "core/util/utf8.hpp"

namespace torv::parties {

namespace fs = std::filesystem;

Result<std::vector<Deployable>> list_deployables(state::Connection& db) {
  // A failure in either listing returns at once with its error, so a caller gets both groups or
  // none.
  TORV_TRY(auto instances, instance::list_instance_rows(db));
  TORV_TRY(auto profiles, profile::list_user_profiles(db));
  std::vector<Deployable> rows;
  rows.reserve(instances.size() + profiles.size());
  for (const auto& i : instances)
    rows.push_back(
        {"instance", i.id, i.name, i.mc_version, std::string(instance::server_kind_name(i.loader)), i.loader_version});
  for (const auto& p : profiles)
    rows.push_back(
        {"profile", p.id, p.name, p.mc_version, std::string(profile::loader_kind_name(p.loader)), p.loader_version});
  return rows;
}

std::vector<DeployModSpec> list_bundled_mod_jars(const fs::path& folder) {
  std::vector<DeployModSpec> mods;
  // readdir keeps the listing's own order, which is the order the manifest records.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  // A null handle is never passed to closedir, because unique_ptr skips its deleter for null.
  if (!dir) return mods;
  while (const dirent* entry = ::readdir(dir.get())) {
    // The view points into storage the next readdir may overwrite, so the name is copied into a
    // string before the loop goes on.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!util::is_valid_utf8(name)) continue;
    // The last dot decides: "sodium-0.5.jar" splits at index 10 and leaves "jar", while
    // "a.jar.disabled" leaves "disabled" and is skipped.
    const std::size_t dot = name.rfind('.');
    // Exactly the extension "jar": a name that is only ".jar" has no stem and no extension.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "jar") continue;
    mods.push_back({std::string(name), "bundle", std::nullopt, std::nullopt, std::nullopt});
  }
  return mods;
}

// generation_id and mod_version keep their defaults here, as only an instance record fills them;
// mod_name takes the profile's own name.
DeploySource profile_deploy_source(const std::string& party_id, const profile::Profile& p) {
  DeploySource s;
  s.label = p.name;
  s.root = fs::path(p.game_dir);
  s.kind = DeployableKind::Profile;
  s.manifest.party_id = party_id;
  s.manifest.kind = DeployableKind::Profile;
  s.manifest.loader = std::string(profile::loader_kind_name(p.loader));
  s.manifest.loader_version = p.loader_version;
  s.manifest.mc_version = p.mc_version;
  s.manifest.mod_name = p.name;
  s.manifest.mods = list_bundled_mod_jars(s.root / "mods");
  return s;
}

DeploySource instance_deploy_source(const std::string& party_id, const instance::InstanceRecord& i) {
  DeploySource s;
  s.label = i.name;
  // An instance keeps its game files one level down, unlike a profile, whose game_dir is the root
  // itself. The mods scan below depends on this.
  s.root = fs::path(i.instance_dir) / ".minecraft";
  s.kind = DeployableKind::Instance;
  s.manifest.party_id = party_id;
  s.manifest.kind = DeployableKind::Instance;
  s.manifest.loader = std::string(instance::server_kind_name(i.loader));
  s.manifest.loader_version = i.loader_version;
  s.manifest.mc_version = i.mc_version;
  s.manifest.generation_id = i.generation_id;
  s.manifest.mod_name = i.mod_name;
  s.manifest.mod_version = i.mod_version;
  s.manifest.mods = list_bundled_mod_jars(s.root / "mods");
  return s;
}

realtime::ManifestSummary summarize_deploy_manifest(const DeployManifest& m, std::int64_t size_bytes) {
  realtime::ManifestSummary s;
  s.generation_id = m.generation_id;
  s.mod_name = m.mod_name;
  s.mc_version = m.mc_version;
  s.loader = m.loader;
  s.loader_version = m.loader_version;
  s.modrinth_mods_count = static_cast<std::int64_t>(m.mods.size());
  s.size_bytes = size_bytes;
  return s;
}

}  // namespace torv::parties
