#pragma once
// The first half of a mod test run: from the generation id to a client whose game files are on
// disk. It refuses a second run of the mod and a run while a fix is on its way, readies the
// Minecraft account and the platform sign-in, finds the mod in the player's library, settles the
// generation's instance (created on its first play, its mod JAR refreshed otherwise), syncs its
// world and readies Java, the game's metadata, client jar, assets and libraries. What it returns
// is what the server and client stages build on.
//
// The generation's instance stays reserved in the run registry from the guard on: a second
// launch of the mod is refused until this one has attached its client or failed (the
// reservation's destructor frees the id).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/accounts.hpp"
#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/launch/pipeline.hpp"
#include "core/launch/prepare.hpp"
#include "core/library/records.hpp"
#include "core/log/tail.hpp"
#include "core/os/key_lock.hpp"
#include "core/platform_client/client.hpp"
#include "core/run/registry.hpp"
#include "core/testrun/local_server.hpp"
#include "core/testrun/supervisor.hpp"

namespace torv::testrun {

inline constexpr const char* kCheckingAccounts = "Checking accounts...";
inline constexpr const char* kFetchingModInfo = "Fetching mod info...";
inline constexpr const char* kResolvingModJar = "Resolving latest mod JAR...";
inline constexpr const char* kDownloadingModJar = "Downloading mod JAR...";
inline constexpr const char* kDownloadingLatestModJar = "Downloading latest mod JAR (v{})...";
inline constexpr const char* kInstanceReady = "Instance ready";
inline constexpr const char* kModNotFound = "Mod {} not found";
inline constexpr const char* kOnlyMinecraftMods = "Only Minecraft mods can be launched in Torv right now.";
inline constexpr const char* kFixReady = "A fixed version v{} is ready. Install it before launching this mod.";
inline constexpr const char* kFixInProgress =
    "Quillory is already generating v{} for this mod. Wait for the fix to finish before launching again.";

// What the mod stages need beyond a launch's usual handles.
struct ModRunServices {
  launch::PipelineContext ctx;
  platform_client::PlatformContext platform;
  // The platform access token, or the error the launch fails with.
  std::function<Result<std::string>()> platform_token;
  // The pre-launch world sync; its failure (a lease held elsewhere) ends the launch.
  std::function<Result<void>(const instance::InstanceRecord&)> sync_worlds;
  // One lock per instance around its mod JAR files (shared with applying a fix).
  os::KeyLocks artifact_locks;

  // The test server and the run after the client's start.
  std::shared_ptr<run::ServerConsoles> consoles;
  runtime::Runtime* rt = nullptr;  // blocking file work of provisioning; inline when null
  instance::PortSearch port_search;
  std::filesystem::path proc_dir = "/proc";
  std::chrono::milliseconds server_ready_limit = kServerReadyLimit;
  // A server whose client cannot start gets this long to obey "stop"; at a run's end, the other.
  std::chrono::milliseconds launch_server_stop_limit = kServerStopLimit;
  std::chrono::milliseconds run_server_stop_limit = kRunServerStopLimit;
  // The world push after the run (on the supervisor's thread); none skips it.
  std::function<void(const instance::InstanceRecord&)> sync_after_stop;
};

// What the first half hands to the server and client stages.
struct PreparedModRun {
  auth::MinecraftAccount account;
  std::uint32_t memory_mb = launch::kDefaultMaxHeapMb;
  std::string platform_token;
  std::optional<library::TorvMod> mod;
  instance::InstanceRecord instance;
  bool plugin = false;
  bool server_side = false;
  launch::PreparedGame game;
  std::filesystem::path natives_dir;
  log::LogTail tail;
  log::FriendlyCodeSlot friendly_code;
  std::uint64_t run_started_at = 0;
  // Present until the client is attached (or the launch fails and drops it).
  std::optional<run::RunReservation> reservation;
};

// Steps one to sixteen of a test run. Every failure has been reported to the window (but the
// one about another game) and comes back with that text as its display text.
Result<PreparedModRun> prepare_mod_run(const ModRunServices& svc, const std::string& generation_id);

// Brings an existing instance's client JAR (and its test-server copies) up to the resolved
// version, under the instance's artifact lock; stores the version when it changed. A failure is
// reported already. The platform's size and sha256, when given, are checked.
Result<void> install_mod_for_run(const ModRunServices& svc, std::optional<std::int32_t> version,
                                 instance::InstanceRecord& inst, const library::DownloadResponse& download);

}  // namespace torv::testrun
