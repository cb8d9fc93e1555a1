// Which managed mods have another compatible version, and bringing them to it.

#include "core/mods/updates.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/mods/guards.hpp"
#include "core/mods/install.hpp"
#include "core/mods/versions.hpp"
#include "core/util/unicode_case.hpp"

namespace torv::mods {

namespace {

// The installed side comes from the row, the latest side from the catalogue's version.
ModUpdate update_of(const ProfileModrinthMod& row, const ModrinthVersion& v) {
  return ModUpdate{row.project_id, row.name, row.version_number, v.id, v.version_number};
}

}  // namespace

// `offered` is keyed by the SHA-512 of the installed file, so rows without a digest are passed
// over here and looked up one by one in check_modrinth_updates. Versions are compared by id for
// difference only, not by date: a row at "v1" offered "v2" is listed, offered "v1" it is not.
std::vector<ModUpdate> collect_mod_updates(const std::vector<ProfileModrinthMod>& rows,
                                           const std::map<std::string, ModrinthVersion>& offered) {
  std::vector<ModUpdate> out;
  for (const auto& row : rows) {
    if (!row.sha512) continue;
    auto it = offered.find(*row.sha512);
    if (it == offered.end() || it->second.id == row.version_id) continue;
    out.push_back(update_of(row, it->second));
  }
  return out;
}

Result<std::vector<ModUpdate>> check_modrinth_updates(ModServices& s, std::string_view profile_id) {
  auto target = load_mod_target_profile(s, profile_id);
  if (!target) return fail(std::move(target).error());
  const auto& [profile, loader] = *target;
  auto rows = s.db.with([&](state::Connection& c) { return list_profile_modrinth_mods(c, profile_id); });
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::vector<ModUpdate>{};

  std::vector<std::string> hashes;
  for (const auto& row : *rows)
    if (row.sha512) hashes.push_back(*row.sha512);
  std::map<std::string, ModrinthVersion> offered;
  // One request covers all rows with a digest, and its failure fails the whole check.
  if (!hashes.empty()) {
    auto answer = get_modrinth_updates(s.api(), hashes, loader, profile.mc_version);
    if (!answer) return fail(std::move(answer).error());
    offered = std::move(*answer);
  }
  std::vector<ModUpdate> out = collect_mod_updates(*rows, offered);
  for (const auto& row : *rows) {
    if (row.sha512) continue;
    // Without a digest the project itself is looked up. A failure here leaves out just this row,
    // so one unavailable project does not spoil the check.
    auto chosen = resolve_modrinth_version(s.api(), profile, loader, row.project_id);
    if (!chosen || chosen->id == row.version_id) continue;
    out.push_back(update_of(row, *chosen));
  }
  std::vector<std::pair<std::string, ModUpdate>> keyed;
  // Passing std::move(u) moves nothing yet; the name is lower-cased before emplace_back builds the
  // pair, so it is still intact when read.
  for (auto& u : out) keyed.emplace_back(util::unicode_lower(u.name), std::move(u));
  // Names that differ only in case keep their earlier order, with rows found by digest before
  // those looked up singly.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, u] : keyed) out.push_back(std::move(u));
  return out;
}

Result<ModUpdateAllResult> update_all_profile_mods(ModServices& s, const std::string& profile_id) {
  // Taken before the stopped check and held until the return, so the check, the list of updates
  // and the installs run under one lock.
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return fail(std::move(guard).error());
  auto updates = check_modrinth_updates(s, profile_id);
  if (!updates) return fail(std::move(updates).error());
  ModUpdateAllResult result;
  for (const auto& u : *updates) {
    // The project id alone is passed on, not the version id found by the check. A failed install
    // is logged and recorded, and the loop goes on with the next mod.
    auto installed = install_modrinth_mod_with_dependencies(s, profile_id, u.project_id);
    if (installed) {
      result.updated.push_back(u.name);
    } else {
      spdlog::warn(kUpdateFailedLog, u.name, installed.error().display());
      result.failed.push_back(u.name);
    }
  }
  // Sent once after the loop, even when nothing was updated or some installs failed.
  emit_profile_mods_changed(s, profile_id);
  return result;
}

}  // namespace torv::mods
