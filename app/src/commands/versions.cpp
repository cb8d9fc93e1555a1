// The game versions a profile can be made for.

#include <string>
#include <vector>

#include "app/src/commands/registry.hpp"
#include "core/minecraft/version_manifest.hpp"

namespace torv::app::commands {
namespace {

// Gets the version manifest through the state's HTTP client and answers with its version ids. An
// absent or null includeSnapshots counts as false, and a failed fetch ends the call with its
// error.
static const Registration list_minecraft_versions_cmd(
    "list_minecraft_versions", [](Call& call) -> Result<std::vector<std::string>> {
      bool include_snapshots = call.opt_arg<bool>("includeSnapshots").value_or(false);
      TORV_TRY(auto manifest,
               minecraft::fetch_version_manifest(call.state().http, call.state().hosts.version_manifest_url));
      return minecraft::list_version_ids(manifest, include_snapshots);
    });

}  // namespace
}  // namespace torv::app::commands
