#include "core/experiences/install.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/download/checksum.hpp"
#include "core/mods/services.hpp"
#include "core/os/confine.hpp"
#include "core/os/folder_swap.hpp"
#include "core/profile/store.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"
#include "core/util/format.hpp"
#include "core/util/os_error.hpp"

namespace torv::experiences {

namespace fs = std::filesystem;

namespace {

using util::format_text;

std::string_view stage_name(ExperienceInstallStage stage) {
  switch (stage) {
    case ExperienceInstallStage::FetchingManifest:
      return "FetchingManifest";
    case ExperienceInstallStage::Downloading:
      return "Downloading";
    case ExperienceInstallStage::Verifying:
      return "Verifying";
    case ExperienceInstallStage::Installing:
      return "Installing";
    case ExperienceInstallStage::Done:
      return "Done";
    case ExperienceInstallStage::Failed:
      break;
  }
  return "Failed";
}

// The new revision's files are gathered in a staging folder beside `mods` and swapped in at the
// end; the old mods stay in place until then.
constexpr os::SwapNames kModsSwapNames{".mods-staging-", ".mods-stash-"};

// A fresh staging folder for the mods, after what a killed install left beside the mods folder
// is cleared (its staging deleted, its stash back as `mods`), on the blocking pool.
Result<os::FolderSwap> prepare_mods_staging(InstallContext& ctx, const fs::path& mods_dir) {
  return runtime::run_blocking(ctx.rt, [&]() -> Result<os::FolderSwap> {
    os::recover_folder_swaps(mods_dir.parent_path(), kModsSwapNames, os::StashTarget::named("mods"));
    auto swap = os::plan_folder_swap(mods_dir, kModsSwapNames, "experience");
    std::error_code ec;
    fs::remove_all(swap.staging, ec);
    if (ec) return fail(CoreError::experience(format_text(kClearModsDir, CoreError::io_from(ec).message())));
    fs::create_directories(swap.staging, ec);
    if (ec) return fail(CoreError::experience(format_text(kCreateModsDir, CoreError::io_from(ec).message())));
    return swap;
  });
}

// The experience's profile, or a new one made for the manifest. An existing profile keeps its
// revision until the new mods are in place.
Result<profile::Profile> find_or_create_profile(InstallContext& ctx, const ExperienceManifest& m,
                                                profile::LoaderKind loader) {
  return ctx.db.with([&](state::Connection& c) -> Result<profile::Profile> {
    TORV_TRY(auto found, profile::find_profile_by_experience(c, m.experience_id));
    if (found) return std::move(*found);
    return profile::create_experience_profile(c, ctx.data_dir / "profiles", m.name, m.minecraft.version, loader,
                                              std::nullopt, m.experience_id, m.revision_id);
  });
}

// Two installs of one experience choose its profile one at a time, in this process and in
// others on the same data folder, so they never make two profiles for it.
Result<profile::Profile> choose_profile(InstallContext& ctx, const ExperienceManifest& m, profile::LoaderKind loader) {
  TORV_TRY(const os::KeyLock held, experience_locks(ctx.data_dir).lock(m.experience_id));
  return find_or_create_profile(ctx, m, loader);
}

// After the swap: the profile's revision, name, version and loader and the install record, in
// one transaction, so they never name a revision whose mods are not in place. A profile this
// install made names its revision already, but another install may have swapped its mods in
// since (each holds the mods folder only from its staging on), so the row is written in every
// case.
Result<void> record_install(InstallContext& ctx, const ExperienceManifest& m, const profile::Profile& profile,
                            profile::LoaderKind loader) {
  return ctx.db.with([&](state::Connection& c) {
    return c.transaction([&](state::Connection& tx) -> Result<void> {
      TORV_TRY_VOID(profile::update_experience_profile(tx, profile.id, m.revision_id, m.name, m.minecraft.version,
                                                       loader, std::nullopt));
      TORV_TRY(auto updated, profile::get_profile(tx, profile.id));
      if (!updated) return fail(CoreError::experience(std::string(kProfileVanished)));
      return upsert_experience_install(tx, m.experience_id, profile.id, m.revision_id);
    });
  });
}

// The file name a manifest path lands under: its last "/" segment, which must be a plain name.
Result<std::string> file_name_of(const ManifestFile& file) {
  auto slash = file.path.rfind('/');
  std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
  if (!os::is_plain_file_name(name)) return fail(CoreError::experience(format_text(kInvalidFilePath, file.path)));
  return name;
}

}  // namespace

nlohmann::ordered_json progress_json(const ExperienceInstallProgress& p) {
  nlohmann::ordered_json stage = std::string(stage_name(p.stage));
  if (p.stage == ExperienceInstallStage::Downloading)
    stage = nlohmann::ordered_json{{"Downloading", nlohmann::ordered_json{{"bytes_total", p.bytes_total}}}};
  nlohmann::ordered_json out;
  out["experience_id"] = p.experience_id;
  out["stage"] = std::move(stage);
  out["message"] = p.message ? nlohmann::ordered_json(*p.message) : nlohmann::ordered_json(nullptr);
  out["bytes_done"] = p.bytes_done;
  out["bytes_total"] = p.bytes_total;
  return out;
}

InstallProgressFn make_experience_progress_emitter(runtime::EventSink& events) {
  return [&events](ExperienceInstallProgress p) { events.emit(kInstallProgressEvent, progress_json(p)); };
}

Result<profile::LoaderKind> experience_loader(std::string_view loader) {
  if (loader == "fabric") return profile::LoaderKind::Fabric;
  if (loader == "neoforge") return profile::LoaderKind::NeoForge;
  return fail(CoreError::experience(format_text(kUnsupportedLoader, loader)));
}

Result<void> upsert_experience_install(state::Connection& c, std::string_view experience_id,
                                       std::string_view profile_id, std::string_view revision_id) {
  TORV_TRY_VOID(
      c.execute("INSERT INTO experience_install (experience_id, profile_id, revision_id) VALUES (?1, ?2, ?3) "
                "ON CONFLICT(experience_id) DO UPDATE SET profile_id = excluded.profile_id, "
                "revision_id = excluded.revision_id, updated_at = unixepoch()",
                experience_id, profile_id, revision_id));
  return {};
}

Result<std::optional<ExperienceInstall>> get_experience_install(state::Connection& c, std::string_view experience_id) {
  using Row = std::tuple<std::string, std::string, std::string>;
  TORV_TRY(auto row,
           c.query_optional<Row>(
               "SELECT experience_id, profile_id, revision_id FROM experience_install WHERE experience_id = ?1",
               experience_id));
  if (!row) return std::optional<ExperienceInstall>{};
  auto& [id, profile_id, revision_id] = *row;
  return std::optional<ExperienceInstall>(
      ExperienceInstall{std::move(id), std::move(profile_id), std::move(revision_id)});
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

Result<InstalledExperience> install_experience_manifest(InstallContext& ctx, const ExperienceManifest& m,
                                                        const InstallProgressFn& progress) {
  const std::string& id = m.experience_id;
  TORV_TRY(auto loader, experience_loader(m.minecraft.loader));
  TORV_TRY(const profile::Profile profile, choose_profile(ctx, m, loader));
  // From the staging folder to the install record the profile's mods folder is this install's
  // alone: another install of the experience, or a change of the profile's mods, waits.
  TORV_TRY(const os::KeyLock held, mods::profile_mods_locks(ctx.data_dir).lock(profile.id));
  const fs::path mods_dir = fs::path(profile.game_dir) / "mods";
  TORV_TRY(const os::FolderSwap swap, prepare_mods_staging(ctx, mods_dir));

  std::vector<const ManifestFile*> selected;
  std::uint64_t total = 0;
  for (const auto& f : m.files) {
    if (f.env.client == EnvRequirement::Unsupported) continue;
    selected.push_back(&f);
    total = saturating_add(total, f.file_size);
  }
  std::uint64_t done = 0;
  using enum ExperienceInstallStage;
  progress({id, Downloading, std::nullopt, 0, total});

  for (const ManifestFile* f : selected) {
    auto fetched = [&]() -> Result<std::string> {
      if (f->downloads.empty()) return fail(CoreError::experience(format_text(kNoDownloadUrl, f->path)));
      TORV_TRY(std::string name, file_name_of(*f));
      const fs::path dest = swap.staging / name;
      TORV_TRY_VOID(download::download_with_retry(ctx.http, f->downloads.front(), dest, f->file_size, std::nullopt, {},
                                                  download::ExistingFile::TrustSize, ctx.timings));
      TORV_TRY(std::string digest, download::sha512_file_hex(dest));
      if (!download::digest_matches(digest, f->hashes.sha512)) {
        progress({id, Failed, format_text(kHashMismatchEvent, name), done, total});
        return fail(CoreError::experience(format_text(kHashMismatch, name)));
      }
      return name;
    }();
    if (!fetched) {
      os::discard_staging(swap);
      return std::unexpected(std::move(fetched.error()));
    }
    done = saturating_add(done, f->file_size);
    progress({id, Downloading, *fetched, done, total});
  }

  progress({id, Installing, std::nullopt, done, total});
  TORV_TRY_VOID(runtime::run_blocking(ctx.rt, [&]() -> Result<void> {
    if (auto swapped = os::swap_in_staged_folder(swap); !swapped)
      return fail(CoreError::experience(format_text(kReplaceModsDir, util::os_error_text(swapped.error().err))));
    return {};
  }));
  TORV_TRY_VOID(record_install(ctx, m, profile, loader));
  progress({id, Done, std::nullopt, total, total});
  return InstalledExperience{id, m.revision_id, profile.id, selected.size()};
}

std::size_t sweep_install_leftovers(const fs::path& data_dir) {
  return os::recover_folder_swaps_in_each(data_dir / "profiles", ".minecraft", kModsSwapNames,
                                          os::StashTarget::named("mods"));
}

Result<ExperienceManifestResponse> get_experience_manifest(const platform_client::PlatformContext& platform,
                                                           const std::string& token, const std::string& experience_id,
                                                           const std::optional<std::string>& revision_id) {
  platform_client::PlatformRequest req{
      &platform_client::operation("get_experience_manifest"), {experience_id}, {}, std::nullopt};
  if (revision_id) req.query = "revision_id=" + platform_client::percent_encode_component(*revision_id);
  TORV_TRY(auto response, platform_client::send_platform(platform, token, req));
  auto envelope = parse_experience_manifest_response(response.body);
  if (!envelope) return fail(platform_client::parse_failure(*req.op, envelope.error().text()));
  return std::move(*envelope);
}

Result<InstalledExperience> install_experience_revision(InstallContext& ctx,
                                                        const platform_client::PlatformContext& platform,
                                                        const std::string& token, const std::string& experience_id,
                                                        const std::optional<std::string>& revision_id,
                                                        const InstallProgressFn& progress) {
  progress({experience_id, ExperienceInstallStage::FetchingManifest, std::nullopt, 0, 0});
  TORV_TRY(auto envelope, get_experience_manifest(platform, token, experience_id, revision_id));
  if (envelope.manifest.experience_id != experience_id)
    return fail(CoreError::experience(format_text(kIdMismatch, experience_id, envelope.manifest.experience_id)));
  return install_experience_manifest(ctx, envelope.manifest, progress);
}

Result<bool> check_experience_update(state::Database& db, std::string_view experience_id,
                                     std::string_view latest_revision_id) {
  TORV_TRY(auto row, db.with([&](state::Connection& c) { return get_experience_install(c, experience_id); }));
  if (!row) return false;
  return row->revision_id != latest_revision_id;
}

}  // namespace torv::experiences
