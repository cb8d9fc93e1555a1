#include "core/launch/pipeline.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/analytics/queue.hpp"
#include "core/auth/accounts.hpp"
#include "core/download/manager.hpp"
#include "core/instance/run_registry.hpp"
#include "core/jre/installations.hpp"
#include "core/jre/version.hpp"
#include "core/launch/loader_steps.hpp"
#include "core/launch/start.hpp"
#include "core/loader/profiles.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/libraries.hpp"
#include "core/minecraft/servers.hpp"
#include "core/minecraft/worlds.hpp"
#include "core/net/hosts.hpp"
#include "core/profile/overrides.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::launch {
namespace {

inline constexpr const char* kAllocatedRamSetting = "allocated_ram_mb";

using Outcome = std::expected<std::string, std::string>;

using util::ascii_lower;

std::string trimmed_copy(std::string_view s) { return std::string(util::trim_unicode(s)); }

// What one lock hold of the database gives the launch (account before profile, so an unknown
// profile with no account fails on the account).
struct LaunchRows {
  auth::MinecraftAccount account;
  std::uint32_t setting_heap_mb = kDefaultMaxHeapMb;
  std::size_t download_limit = 1;
  profile::Profile profile;
};

}  // namespace

LoaderSetup vanilla_loader_setup(const minecraft::VersionJson& version, const std::filesystem::path& client_jar) {
  LoaderSetup s;
  s.main_class = version.main_class;
  s.legacy_arguments = version.minecraft_arguments;
  s.client_jar = client_jar;
  return s;
}

std::optional<std::string> resolve_world_folder(const std::filesystem::path& saves_dir, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  std::optional<std::string> exact, by_case, by_level_name;
  std::error_code ec;
  std::filesystem::directory_iterator it(saves_dir, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    std::error_code exists_ec;
    if (!std::filesystem::exists(path / "level.dat", exists_ec)) continue;
    const std::string folder = path.filename().string();
    if (!util::is_valid_utf8(folder)) continue;
    if (!exact && folder == name) exact = folder;
    if (!by_case && ascii_lower(folder) == wanted) by_case = folder;
    if (!by_level_name) {
      auto level_name = minecraft::read_level_dat(path);
      if (level_name && ascii_lower(*level_name) == wanted) by_level_name = folder;
    }
  }
  if (exact) return exact;
  if (by_case) return by_case;
  return by_level_name;
}

std::expected<std::string, std::string> play_profile(const PipelineContext& ctx, const PlayRequest& request) {
  const Reporter& r = ctx.reporter;
  const runtime::Clock& clock = ctx.clock ? *ctx.clock : runtime::system_clock();

  // 1. Counted before any check, so a launch that fails at once still shows up.
  if (ctx.analytics) analytics::track_event(*ctx.analytics, "play_clicked", {{"kind", "profile"}}, clock);

  // 2. A world name of blanks only is no world.
  std::optional<std::string> world_name;
  if (request.world_name) {
    auto t = trimmed_copy(*request.world_name);
    if (!t.empty()) world_name = std::move(t);
  }

  // 3. A given server address must read; its refusal reaches only the caller.
  std::optional<minecraft::ServerAddress> server;
  if (request.server_address) {
    auto parsed = minecraft::parse_server_address(*request.server_address);
    if (!parsed) return std::unexpected(parsed.error());
    server = std::move(*parsed);
  }

  // 4. The guard and the reservation in one registry hold: a second launch of this profile is
  // refused from here on, until the game has been attached (or this launch has failed).
  auto reservation = ctx.runs->reserve_launch(request.profile_id);
  if (!reservation) {
    auto text = instance::profile_launch_guard_text(reservation.error());
    return std::unexpected(fail_launch(r, text.value_or(instance::kAlreadyRunningMessage)));
  }

  // 5.-6. Account, heap setting, download concurrency and profile in one database hold.
  emit_launch_progress(r, "auth", "Checking Minecraft account...");
  auto rows = ctx.db->with([&](state::Connection& c) -> std::expected<LaunchRows, std::string> {
    LaunchRows out;
    auto account = auth::get_active_minecraft_account(c, *ctx.secrets);
    if (!account) return std::unexpected(account.error().display());
    if (!*account) return std::unexpected(std::string(kNoAccountMessage));
    out.account = std::move(**account);
    auto setting = state::read_setting(c, kAllocatedRamSetting);
    out.setting_heap_mb = parse_allocated_ram_mb(setting ? *setting : std::nullopt).value_or(kDefaultMaxHeapMb);
    out.download_limit = state::read_max_concurrent_downloads(c);
    auto found = profile::get_profile(c, request.profile_id);
    if (!found) return std::unexpected(found.error().display());
    if (!*found) return std::unexpected(std::string(kProfileNotFoundMessage));
    out.profile = std::move(**found);
    return out;
  });
  if (!rows) return std::unexpected(fail_launch(r, std::move(rows.error())));
  auth::MinecraftAccount account = std::move(rows->account);
  const profile::Profile& prof = rows->profile;
  const std::filesystem::path game_dir = prof.game_dir;

  // 7. The world's folder in this profile's saves.
  std::optional<std::string> world_folder;
  if (world_name) {
    world_folder = resolve_world_folder(game_dir / "saves", *world_name);
    if (!world_folder) return std::unexpected(fail_launch(r, fmt::format(kWorldNotFoundMessage, *world_name)));
  }

  // 8. A usable token: offline accounts never renew; others renew within five minutes of expiry.
  if (account.access_token == auth::kOfflineAccessToken) {
    emit_launch_progress(r, "auth", fmt::format("Using offline profile {}...", account.username));
  } else if (auth::is_minecraft_token_usable(account, clock)) {
    emit_launch_progress(r, "auth", fmt::format("Using Minecraft account {}...", account.username));
  } else {
    emit_launch_progress(r, "auth", "Refreshing Minecraft session...");
    // Single-flight per account: a launch racing another one for the same account reuses the
    // first renewal instead of spending the refresh token twice. The renewed row is stored
    // (and stays active) before it returns.
    auto fresh = auth::active_account_refreshed(*ctx.db, *ctx.secrets, *ctx.http,
                                                auth::MicrosoftAuthConfig::from_hosts(*ctx.hosts), clock);
    if (!fresh) return std::unexpected(fail_launch(r, fmt::format(kSessionExpiredMessage, fresh.error().display())));
    if (!*fresh) return std::unexpected(fail_launch(r, kNoAccountMessage));
    account = std::move(**fresh);
    emit_launch_progress(r, "auth", "Minecraft session refreshed.");
  }

  // 9. The game directory.
  {
    std::error_code ec;
    std::filesystem::create_directories(game_dir, ec);
    if (ec) return std::unexpected(fail_launch(r, fmt::format(kCreateGameDirMessage, ec.message())));
  }

  // 10. Java: the profile's own path, else a managed runtime (installed when missing).
  download::DownloadManager downloads(*ctx.http);
  std::string java_executable;
  const auto custom_java = prof.java_path ? copy_optional_text(*prof.java_path) : std::nullopt;
  if (custom_java) {
    std::error_code ec;
    if (!std::filesystem::exists(*custom_java, ec))
      return std::unexpected(fail_launch(r, fmt::format(profile::kCustomJavaNotFoundMessage, *custom_java)));
    emit_launch_progress(r, "java", "Using this instance's custom Java runtime...");
    java_executable = *custom_java;
  } else {
    const std::uint32_t major = jre::required_java_major(prof.mc_version);
    auto found = ctx.db->with([&](state::Connection& c) { return jre::find_java_installation(c, major); });
    if (!found) return std::unexpected(fail_launch_with_core_error(r, found.error()));
    auto present = jre::keep_java_install_if_present(std::move(*found));
    if (present)
      emit_launch_progress(r, "java", fmt::format("Using Java {} runtime...", present->major_version));
    else
      emit_launch_progress(r, "java", fmt::format("Java {} is required. Downloading it before launch...", major));
    auto exe = jre::ensure_java_for_minecraft(downloads, *ctx.db, ctx.data_dir / "java", prof.mc_version,
                                              jre::AdoptiumConfig{ctx.hosts->adoptium_url});
    if (!exe) return std::unexpected(fail_launch_with_core_error(r, exe.error()));
    java_executable = std::move(*exe);
  }
  emit_launch_progress(r, "java", "Java runtime ready.");

  // 11. Preflight: warnings go to the log, blockers end the launch with the first one's title.
  emit_launch_progress(r, "preflight", "Running system checks...");
  auto report = preflight::run_launch_preflight(std::filesystem::path(java_executable), ctx.data_dir,
                                                prof.mc_version, *ctx.http, ctx.preflight);
  for (const auto& warning : report.warnings) emit_launch_log(r, preflight::preflight_warning_line(warning));
  if (!report.blockers.empty()) {
    for (const auto& blocker : report.blockers) emit_launch_error(r, blocker);
    (void)ctx.db->with([&](state::Connection& c) {
      return profile::set_profile_status(c, prof.id, instance::InstanceStatus::Stopped);
    });
    return std::unexpected(preflight::preflight_failure_text(report));
  }

  // 12. The version's metadata, fetched on every launch.
  emit_launch_progress(r, "manifest", fmt::format("Fetching Minecraft {} info...", prof.mc_version));
  auto manifest = minecraft::fetch_version_manifest(*ctx.http, ctx.hosts->version_manifest_url);
  if (!manifest) return std::unexpected(fail_launch_with_core_error(r, manifest.error()));
  const minecraft::VersionEntry* entry = nullptr;
  for (const auto& v : manifest->versions)
    if (v.id == prof.mc_version) {
      entry = &v;
      break;
    }
  if (!entry) return std::unexpected(fail_launch(r, fmt::format(kVersionNotFoundMessage, prof.mc_version)));
  auto version = minecraft::fetch_version_json(*ctx.http, entry->url, entry->sha1);
  if (!version) return std::unexpected(fail_launch_with_core_error(r, version.error()));

  // 13. The client jar: one download of its own, size and SHA-1 checked.
  const std::filesystem::path cache_dir = ctx.data_dir / "cache";
  emit_launch_progress(r, "client", "Downloading Minecraft client...");
  auto client_jar = minecraft::download_client_jar(downloads, cache_dir, prof.mc_version, version->downloads.client);
  if (!client_jar) return std::unexpected(fail_launch_with_core_error(r, client_jar.error()));

  // 14. Assets (the index is cached on disk; objects already present are skipped).
  emit_launch_progress(r, "assets", "Downloading game assets...");
  auto index = minecraft::load_asset_index(*ctx.http, cache_dir, version->asset_index);
  if (!index) return std::unexpected(fail_launch_with_core_error(r, index.error()));
  auto assets = minecraft::download_assets(
      downloads, rows->download_limit, cache_dir, *index, ctx.hosts->resources_url,
      make_progress_reporter(r, "assets", "Downloading game assets", kAssetProgressEvery));
  if (!assets) return std::unexpected(fail_launch_with_core_error(r, assets.error()));
  emit_launch_log(r, "[assets] done");

  // 15. Libraries, and the natives unpacked into the game directory.
  emit_launch_progress(r, "libraries", "Downloading libraries...");
  auto library_paths = minecraft::download_libraries(
      downloads, version->libraries, cache_dir, game_dir / "natives", rows->download_limit,
      make_progress_reporter(r, "libraries", "Downloading libraries", kLibraryProgressEvery));
  if (!library_paths) return std::unexpected(fail_launch_with_core_error(r, library_paths.error()));
  emit_launch_log(r, "[libraries] done");

  // 16. The loader adjusts the vanilla launch values.
  LoaderSetup setup = vanilla_loader_setup(*version, *client_jar);
  const LoaderStepInput loader_input{prof, cache_dir, game_dir, java_executable, *version};
  LoaderStepResult loader_done;
  switch (prof.loader) {
    case profile::LoaderKind::Vanilla:
      break;
    case profile::LoaderKind::Fabric:
      emit_launch_progress(r, "loader", "Setting up Fabric loader...");
      loader_done = setup_fabric(ctx, loader_input, setup);
      break;
    case profile::LoaderKind::Forge:
      emit_launch_progress(r, "loader", loader::kInstallingForge);
      loader_done = setup_forge(ctx, loader_input, setup);
      break;
    case profile::LoaderKind::NeoForge:
      emit_launch_progress(r, "loader", loader::kInstallingNeoForge);
      loader_done = setup_neoforge(ctx, loader_input, setup);
      break;
  }
  if (!loader_done) return std::unexpected(std::move(loader_done.error()));

  // 17. Start.
  emit_launch_progress(r, "launch", "Starting Minecraft...");
  GameStart start;
  start.profile_id = prof.id;
  start.java_path = java_executable;
  start.mc_version = prof.mc_version;
  start.library_paths = std::move(*library_paths);
  start.setup = std::move(setup);
  start.game_dir = game_dir;
  start.assets_dir = cache_dir / "assets";
  start.asset_index = version->asset_index.id;
  start.username = account.username;
  start.uuid = account.id;
  start.access_token = account.access_token;
  start.memory_mb = prof.memory_mb.value_or(rows->setting_heap_mb);
  start.profile = prof;
  if (server) {
    start.server_host = server->host;
    start.server_port = server->port;
  }
  start.world_name = world_folder;

  auto started = start_profile_game(ctx, std::move(start), std::move(*reservation));
  if (!started) return std::unexpected(fail_launch_with_core_error(r, started.error()));

  // 22.-24.
  if (ctx.analytics)
    analytics::track_event(*ctx.analytics, "game_launched",
                           {{"loader", std::string(profile::loader_kind_name(prof.loader))},
                            {"mc_version", prof.mc_version},
                            {"mode", "client"}},
                           clock);
  emit_launch_progress(r, "done", "Minecraft is running!");
  return prof.id;
}

}  // namespace torv::launch
