// The catalogue and the mods of a profile: the IPC commands. The operations live in
// core/modrinth and are shared with the local API's routes.

#include <cstdint>

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/mods/changes.hpp"
#include "core/mods/guards.hpp"
#include "core/mods/import.hpp"
#include "core/mods/install.hpp"
#include "core/mods/search.hpp"
#include "core/mods/updates.hpp"

namespace torv::app::commands {
namespace {

// Connects the window's mod commands to the mods functions. Each handler decodes its arguments,
// builds a services bundle from the application state for that one call, and returns the core's
// result unchanged, errors included. Catalogue mods are addressed by profile id and project id,
// local files by profile id and file name, and each kind has its own list, toggle and remove
// commands. No state is kept between calls here, so a follow-up command must name its profile
// again.
const Registration search_modrinth_mods_cmd("search_modrinth_mods",
                                            [](Call& call) -> Result<std::vector<mods::SearchHit>> {
                                              auto query = call.arg<std::string>("query");
                                              auto mc_version = call.arg<std::string>("mcVersion");
                                              auto loader = call.arg<std::string>("loader");
                                              // The default applies only when limit is absent; a
                                              // limit of 0 that was sent is passed on as 0. The
                                              // 8-bit type means that no value above 255 can reach
                                              // the search.
                                              auto limit = call.opt_arg<std::uint8_t>("limit").value_or(
                                                  mods::DEFAULT_SEARCH_LIMIT);
                                              auto s = modrinth_services(call.state());
                                              // Search is tied to no profile: it takes only the
                                              // API client from the bundle, and the game version
                                              // and loader come from the caller.
                                              return mods::search_modrinth(s.api(), query, mc_version, loader, limit);
                                            });

// Both ids are plain strings, so swapping them would still compile; the core expects the profile
// first, then the project.
const Registration install_modrinth_mod_cmd("install_modrinth_mod", [](Call& call) -> Result<mods::ModInstallResult> {
  auto profile_id = call.arg<std::string>("profileId");
  auto project_id = call.arg<std::string>("projectId");
  auto s = modrinth_services(call.state());
  return mods::install_modrinth_mod(s, profile_id, project_id);
});

const Registration update_profile_mod_cmd("update_profile_mod", [](Call& call) -> Result<mods::ModInstallResult> {
  auto profile_id = call.arg<std::string>("profileId");
  auto project_id = call.arg<std::string>("projectId");
  auto s = modrinth_services(call.state());
  // Updating is the same core call as installing, with the same arguments and result type. A
  // change to install_modrinth_mod therefore affects both commands, and no target version is
  // passed from here.
  return mods::install_modrinth_mod(s, profile_id, project_id);
});

// Takes the profile alone, so which mods to update is decided in the core. The outcome comes back
// as one combined result instead of one ModInstallResult per mod.
const Registration update_all_profile_mods_cmd("update_all_profile_mods",
                                               [](Call& call) -> Result<mods::ModUpdateAllResult> {
                                                 auto profile_id = call.arg<std::string>("profileId");
                                                 auto s = modrinth_services(call.state());
                                                 return mods::update_all_profile_mods(s, profile_id);
                                               });

// Answers with a list of updates; installing them takes a separate call, either update_profile_mod
// for one project or update_all_profile_mods for the profile.
const Registration check_profile_mod_updates_cmd("check_profile_mod_updates",
                                                 [](Call& call) -> Result<std::vector<mods::ModUpdate>> {
                                                   auto profile_id = call.arg<std::string>("profileId");
                                                   auto s = modrinth_services(call.state());
                                                   return mods::check_modrinth_updates(s, profile_id);
                                                 });

const Registration list_profile_mods_cmd("list_profile_mods",
                                         [](Call& call) -> Result<std::vector<mods::ProfileModrinthMod>> {
                                           auto profile_id = call.arg<std::string>("profileId");
                                           auto s = modrinth_services(call.state());
                                           return mods::list_profile_mods(s, profile_id);
                                         });

// Returns LocalModFile entries, a different type from the catalogue list. A caller that wants both
// kinds has to call both list commands.
const Registration list_local_profile_mods_cmd("list_local_profile_mods",
                                               [](Call& call) -> Result<std::vector<mods::LocalModFile>> {
                                                 auto profile_id = call.arg<std::string>("profileId");
                                                 auto s = modrinth_services(call.state());
                                                 return mods::list_local_profile_mods(s, profile_id);
                                               });

// The request names no wanted state, so sending it again is not a plain retry. The returned record
// is what tells the window how the mod stands after the call.
const Registration toggle_profile_mod_cmd("toggle_profile_mod", [](Call& call) -> Result<mods::ProfileModrinthMod> {
  auto profile_id = call.arg<std::string>("profileId");
  auto project_id = call.arg<std::string>("projectId");
  auto s = modrinth_services(call.state());
  return mods::toggle_profile_mod(s, profile_id, project_id);
});

// The local counterpart, keyed by file name because a local file is not addressed by a project id.
// It answers with the file's entry after the toggle.
const Registration toggle_local_profile_mod_cmd("toggle_local_profile_mod",
                                                [](Call& call) -> Result<mods::LocalModFile> {
                                                  auto profile_id = call.arg<std::string>("profileId");
                                                  auto file_name = call.arg<std::string>("fileName");
                                                  auto s = modrinth_services(call.state());
                                                  return mods::toggle_local_profile_mod(s, profile_id, file_name);
                                                });

const Registration remove_profile_mod_cmd("remove_profile_mod", [](Call& call) -> Result<void> {
  auto profile_id = call.arg<std::string>("profileId");
  auto project_id = call.arg<std::string>("projectId");
  auto s = modrinth_services(call.state());
  return mods::remove_profile_mod(s, profile_id, project_id);
});

// Must be given a file name, not a project id. Both are strings, so the compiler would not catch a
// call to the wrong one of the two remove functions.
const Registration remove_local_profile_mod_cmd("remove_local_profile_mod", [](Call& call) -> Result<void> {
  auto profile_id = call.arg<std::string>("profileId");
  auto file_name = call.arg<std::string>("fileName");
  auto s = modrinth_services(call.state());
  return mods::remove_local_profile_mod(s, profile_id, file_name);
});

const Registration import_local_profile_mods_cmd("import_local_profile_mods",
                                                 [](Call& call) -> Result<std::vector<mods::LocalModFile>> {
                                                   auto profile_id = call.arg<std::string>("profileId");
                                                   // Several files can be imported in one call. The
                                                   // list goes to the core as it was sent, so an empty
                                                   // list or a repeated path is not filtered out here.
                                                   auto sources = call.arg<std::vector<std::string>>("sourcePaths");
                                                   auto s = modrinth_services(call.state());
                                                   return mods::import_local_profile_mods(s, profile_id, sources);
                                                 });

}  // namespace
}  // namespace torv::app::commands
