#pragma once
// Installing an experience: one revision of it becomes the experience's own profile. The profile
// is found through its link to the experience (or created), its `mods` folder emptied and
// refilled with exactly the manifest's client files, each checked against its SHA-512, and the
// install recorded. Both roads (platform, web) end in install_experience_manifest.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/experiences/manifest.hpp"
#include "core/json/read.hpp"
#include "core/os/key_lock.hpp"
#include "core/platform_client/client.hpp"
#include "core/profile/loader_kind.hpp"

namespace torv::state {
class Connection;
class Database;
}  // namespace torv::state
namespace torv::runtime {
class EventSink;
class Runtime;
}  // namespace torv::runtime

namespace torv::experiences {

inline constexpr std::string_view kInstallProgressEvent = "experience-install-progress";
inline constexpr std::string_view kExperiencesChangedEvent = "experiences-changed";

inline constexpr std::string_view kUnsupportedLoader = "Experiences don't support loader '{}'";
inline constexpr std::string_view kIdMismatch = "Manifest experience id mismatch: asked {}, got {}";
inline constexpr std::string_view kProfileVanished = "Experience profile vanished during update";
inline constexpr std::string_view kClearModsDir = "clear mods dir: {}";
inline constexpr std::string_view kCreateModsDir = "create mods dir: {}";
inline constexpr std::string_view kReplaceModsDir = "replace mods dir: {}";
inline constexpr std::string_view kNoDownloadUrl = "{}: no download URL";
inline constexpr std::string_view kInvalidFilePath = "{}: invalid file path";
inline constexpr std::string_view kHashMismatchEvent = "{}: hash mismatch";
inline constexpr std::string_view kHashMismatch = "{}: sha512 mismatch, refusing to install";

enum class ExperienceInstallStage { FetchingManifest, Downloading, Verifying, Installing, Done, Failed };

struct ExperienceInstallProgress {
  std::string experience_id;
  ExperienceInstallStage stage = ExperienceInstallStage::FetchingManifest;
  std::optional<std::string> message;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// The event payload: the stage as its name, Downloading as {"Downloading":{"bytes_total":n}}.
nlohmann::ordered_json progress_json(const ExperienceInstallProgress& p);

// Called on the installing task, synchronously; must not fail.
using InstallProgressFn = std::function<void(ExperienceInstallProgress)>;

// Each call emits "experience-install-progress" with the record.
InstallProgressFn make_experience_progress_emitter(runtime::EventSink& events);

struct InstalledExperience {
  std::string experience_id;
  std::string revision_id;
  std::string profile_id;
  std::uint64_t installed_files = 0;
};
TORV_JSON_RECORD(InstalledExperience, experience_id, revision_id, profile_id, installed_files)

// One row of experience_install.
struct ExperienceInstall {
  std::string experience_id;
  std::string profile_id;
  std::string revision_id;
};

// What an install works with.
struct InstallContext {
  state::Database& db;
  std::filesystem::path data_dir;
  // Blocking pool for the removal of the mods folder; null runs it on the caller's thread.
  runtime::Runtime* rt = nullptr;
  // Client of the file downloads; it never carries the platform token.
  net::HttpClient http;
  download::DownloadTimings timings = {};
};

// One lock per experience id, held by this process or another on the same data folder while an
// install finds or makes the experience's profile (its mods folder then has the profile's mods
// lock, mods::profile_mods_locks).
inline os::KeyLocks experience_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "experience");
}

// "fabric" and "neoforge", exactly; anything else is refused.
Result<profile::LoaderKind> experience_loader(std::string_view loader);

Result<void> upsert_experience_install(state::Connection& c, std::string_view experience_id,
                                       std::string_view profile_id, std::string_view revision_id);
Result<std::optional<ExperienceInstall>> get_experience_install(state::Connection& c, std::string_view experience_id);

// Sum of the declared sizes, stopping at the u64 maximum instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The manifest, as installed under its own `experienceId`.
Result<InstalledExperience> install_experience_manifest(InstallContext& ctx, const ExperienceManifest& manifest,
                                                        const InstallProgressFn& progress);

// What installs cut off by a kill left beside the mods folders of the profiles under
// `<data_dir>/profiles`: staging folders deleted, moved-aside mods folders put back. Returns how
// many.
std::size_t sweep_install_leftovers(const std::filesystem::path& data_dir);

// The manifest of a revision (none: the platform's choice) from the platform.
Result<ExperienceManifestResponse> get_experience_manifest(const platform_client::PlatformContext& platform,
                                                           const std::string& token, const std::string& experience_id,
                                                           const std::optional<std::string>& revision_id);

// Fetches the manifest, checks it names the experience asked for, installs it.
Result<InstalledExperience> install_experience_revision(InstallContext& ctx,
                                                        const platform_client::PlatformContext& platform,
                                                        const std::string& token, const std::string& experience_id,
                                                        const std::optional<std::string>& revision_id,
                                                        const InstallProgressFn& progress);

// Whether the installed revision differs (byte for byte) from `latest_revision_id`; false when
// the experience is not installed.
Result<bool> check_experience_update(state::Database& db, std::string_view experience_id,
                                     std::string_view latest_revision_id);

}  // namespace torv::experiences
