#pragma once
// A member's side of a deployment: bringing this machine to parity with the party's current
// deployment (fetch, checks, provisioning of the local instance or profile, download, digest,
// unpack, state row), the pull command's flow around it with its parity reports, and what a
// synced launch starts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/os/folder_swap.hpp"
#include "core/os/key_lock.hpp"
#include "core/parties/deploy/deploy.hpp"
#include "core/parties/deploy/progress.hpp"
#include "core/parties/deploy/records.hpp"
#include "core/platform_client/client.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

inline constexpr const char* kSyncingDetail = "downloading bundle";

// One lock per party id, held by this process or another on the same data folder for the whole
// of an apply: two applies for one party would both make an instance, or unpack into one game
// directory at once.
inline os::KeyLocks deployment_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "party-deployment");
}

struct ApplyServices {
  state::Database& db;
  platform_client::PlatformContext platform;
  std::filesystem::path data_dir;
  // Bytes an unpacked bundle may hold at most, whatever the archive claims.
  std::uint64_t max_unzip_bytes = 64ULL << 30;
  // The rename the game directory's swap uses; rename(2) when empty (tests give a failing one).
  os::RenameEntry swap_rename = {};
};

struct SyncedDeployment {
  std::string deployment_id;
  std::optional<std::string> instance_id;
  std::optional<std::string> profile_id;
  DeployableKind kind = DeployableKind::Instance;
};

// An optional text as log lines show it: None, or Some("...") with quotes and backslashes escaped.
std::string debug_text(const std::optional<std::string>& value);

// "Party {} bundle" takes at most the first eight bytes of the party id, never splitting a
// character (the cut moves back to the character's start).
std::string party_bundle_profile_name(const std::string& party_id);

// Only a deployment announced by the party's leader is applied: the bundle carries mod jars that
// run at the next launch, and every member's page pulls each announcement by itself. The game
// directory is replaced only once the new content is unpacked beside it and its zip re-checked,
// so a failed apply leaves the old one as it was.
Result<SyncedDeployment> ensure_parity(const ApplyServices& s, const std::string& party_id,
                                       const std::optional<std::string>& expected_deployment_id,
                                       const std::string& token, const DeployProgressSink& sink);

// What applies cut off by a kill left beside the game directories of party instances and
// profiles: staging folders deleted, moved-aside game directories put back. Returns how many.
std::size_t sweep_deploy_leftovers(const std::filesystem::path& data_dir);

// The pull command after its token: "syncing" on the party connection, the apply, then "ready"
// (and the active deployment) or "failed". Answers the synced instance's id, else the profile's,
// else the empty text; a failure is the apply's error.
Result<std::string> pull_party_deployment(const ApplyServices& s, const PartyConnectionSend& send_on_connection,
                                          runtime::Guarded<std::optional<std::string>>& active_deployment,
                                          const std::string& token, const std::string& party_id,
                                          const std::optional<std::string>& deployment_id,
                                          const DeployProgressSink& sink);

// What the party's state row says to launch.
struct SyncedLaunch {
  enum class Kind { Profile, Mod } kind = Kind::Profile;
  std::string id;  // the profile id, or the generation id of the instance's mod
};
// The plain texts of the synced launch ("No synced deployment for this party", ...) or the
// database's own message, each shown without a prefix.
Result<SyncedLaunch> synced_launch_target(state::Database& db, const std::string& party_id);

}  // namespace torv::parties
