/*
 * Prepares the mod loader for a launch and fills a LoaderSetup with the class path, main class and
 * arguments it needs. There is one entry point per loader, and all follow the same path: get the
 * loader's files, stop at the first error after reporting it through failed(), fill the setup, and
 * record the version used on the profile. Fabric is put together here from separate downloads,
 * while Forge and NeoForge come from an installer call and share apply_installed_loader(). The
 * context's http, hosts and db are dereferenced unchecked and must be set.
 */
#include "core/launch/loader_steps.hpp"

#include "core/download/manager.hpp"
#include "core/loader/fabric.hpp"
#include "core/loader/forge.hpp"
#include "core/loader/neoforge.hpp"
#include "core/loader/profiles.hpp"
#include "core/profile/store.hpp"
#include "core/util/utf8.hpp"

namespace torv::launch {
namespace {

// Reports the error to the window and crash sink and wraps it for returning, so a step must not
// report the same error again.
std::unexpected<CoreError> failed(const Reporter& r, const CoreError& e) { return fail(launch_failed(r, e)); }

// What an installed Forge or NeoForge hands the launch (the same for both).
template <class Profile>
void apply_installed_loader(const LoaderStepInput& in, const loader::InstalledLoader<Profile>& installed,
                            LoaderSetup& setup) {
  auto from = loader::loader_launch_setup(in.game_dir, in.profile.mc_version, installed);
  // The client jar is replaced only when the loader brings its own; otherwise the value already in
  // the setup stays. The fields below are overwritten in any case, even with empty values.
  if (from.client_jar) setup.client_jar = *from.client_jar;
  setup.main_class = std::move(from.main_class);
  setup.legacy_arguments = std::move(from.legacy_game_arguments);
  setup.jvm_args = std::move(from.jvm_arguments);
  setup.game_args = std::move(from.game_arguments);
  setup.library_dir = std::move(from.library_directory);
  setup.version_name = std::move(from.version_name);
  setup.loader_classpath = std::move(from.classpath);
}

// Pins the loader version the launch used on the profile row when it differs from the stored
// one. A failed write only leaves the version unpinned; the launch goes on.
void record_loader_version(state::Database& db, std::string_view profile_id, const std::optional<std::string>& stored,
                           std::string_view used) {
  // Skips the database write when the profile already holds this version.
  if (!loader::loader_version_differs(stored, used)) return;
  (void)db.with([&](state::Connection& c) { return profile::set_profile_loader_version(c, profile_id, used); });
}

}  // namespace

Result<void> setup_fabric(const PipelineContext& ctx, const LoaderStepInput& in, LoaderSetup& setup) {
  const Reporter& r = ctx.reporter;
  download::DownloadManager downloads(*ctx.http);
  const auto& stored = in.profile.loader_version;
  std::string version;
  // A stored version made only of white space counts as none, and a version is then resolved for
  // the profile's game version.
  if (stored && !util::trim_unicode(*stored).empty()) {
    version = *stored;  // a pinned version is used exactly as stored
  } else {
    auto resolved = loader::resolve_fabric_loader_version(downloads, *ctx.hosts, in.profile.mc_version);
    if (!resolved) return failed(r, resolved.error());
    version = std::move(*resolved);
  }
  auto fabric = loader::fetch_fabric_profile(downloads, *ctx.hosts, in.profile.mc_version, version);
  if (!fabric) return failed(r, fabric.error());
  auto classpath = loader::download_fabric_libraries(in.cache_dir, downloads, *fabric);
  if (!classpath) return failed(r, classpath.error());
  setup.loader_classpath = std::move(*classpath);
  setup.main_class = fabric->main_class;
  // Comes before the Fabric API step, which is given the mods folder as its target.
  loader::ensure_mods_folder(in.game_dir);
  if (in.fabric_api) {
    auto api = loader::ensure_fabric_api(downloads, *ctx.hosts, in.profile.mc_version, in.game_dir / "mods");
    // By now the setup already holds the class path and main class, so after a failure the caller
    // must not take a filled setup as success.
    if (!api) return failed(r, api.error());
  }
  // Last on purpose: any failure above returns first and leaves the stored version as it was.
  record_loader_version(*ctx.db, in.profile.id, stored, version);
  return {};
}

Result<void> setup_neoforge(const PipelineContext& ctx, const LoaderStepInput& in, LoaderSetup& setup) {
  const Reporter& r = ctx.reporter;
  download::DownloadManager downloads(*ctx.http);
  // The stored version may be absent; the version really installed is read from the result, and
  // that one is recorded below.
  auto installed = loader::install_neoforge(downloads, *ctx.hosts, in.java_executable, in.cache_dir, in.game_dir,
                                            in.profile.mc_version, in.profile.loader_version, ctx.installer);
  if (!installed) return failed(r, installed.error());
  emit_launch_progress(r, "loader", loader::kNeoForgeReady);
  record_loader_version(*ctx.db, in.profile.id, in.profile.loader_version, installed->loader_version);
  // Needs the success check above, since it dereferences the result. It fills the setup in one go,
  // so a failed install leaves the setup untouched.
  apply_installed_loader(in, *installed, setup);
  loader::ensure_mods_folder(in.game_dir);
  return {};
}

// Same order of steps as setup_neoforge(), with Forge's installer and ready message; a change to
// one usually belongs in the other as well.
Result<void> setup_forge(const PipelineContext& ctx, const LoaderStepInput& in, LoaderSetup& setup) {
  const Reporter& r = ctx.reporter;
  download::DownloadManager downloads(*ctx.http);
  auto installed = loader::install_forge(downloads, *ctx.hosts, in.java_executable, in.cache_dir, in.game_dir,
                                         in.profile.mc_version, in.profile.loader_version, ctx.installer);
  if (!installed) return failed(r, installed.error());
  // Sent only after the install succeeded, so the window does not show the loader as ready before
  // a failure.
  emit_launch_progress(r, "loader", loader::kForgeReady);
  record_loader_version(*ctx.db, in.profile.id, in.profile.loader_version, installed->loader_version);
  apply_installed_loader(in, *installed, setup);
  loader::ensure_mods_folder(in.game_dir);
  return {};
}

}  // namespace torv::launch
