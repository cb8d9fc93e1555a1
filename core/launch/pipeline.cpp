#include "core/launch/pipeline.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/auth/accounts.hpp"
#include "core/launch/loader_steps.hpp"
#include "core/launch/prepare.hpp"
#include "core/launch/start.hpp"
#include "core/loader/profiles.hpp"
#include "core/minecraft/servers.hpp"
#include "core/minecraft/worlds.hpp"
#include "core/net/hosts.hpp"
#include "core/profile/overrides.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::launch {
namespace {

inline constexpr const char* kAllocatedRamSetting = "allocated_ram_mb";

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

namespace {

// What the request names besides the profile.
struct LaunchTargets {
  std::optional<std::string> world_name;
  std::optional<minecraft::ServerAddress> server;
};

// Read before anything is held or reported: a refused server address reaches only the caller.
// A world name of blanks only is no world.
Result<LaunchTargets> read_request(const PlayRequest& request) {
  LaunchTargets out;
  if (request.world_name) {
    auto t = trimmed_copy(*request.world_name);
    if (!t.empty()) out.world_name = std::move(t);
  }
  if (request.server_address) {
    auto parsed = minecraft::parse_server_address(*request.server_address);
    if (!parsed) return fail(std::move(parsed).error());
    out.server = std::move(*parsed);
  }
  return out;
}

// The guard and the reservation in one registry hold: a second launch of this profile is
// refused from here on, until the game has been attached (or this launch has failed).
Result<run::RunReservation> reserve_profile(const PipelineContext& ctx, const std::string& profile_id) {
  auto reservation = ctx.runs->reserve_launch(profile_id);
  if (reservation) return std::move(*reservation);
  auto text = run::profile_launch_guard_text(reservation.error());
  return fail(launch_failed(ctx.reporter, text.value_or(run::kAlreadyRunningMessage)));
}

// Account, heap setting, download concurrency and profile in one database hold.
Result<LaunchRows> read_launch_rows(const PipelineContext& ctx, const std::string& profile_id) {
  emit_launch_progress(ctx.reporter, "auth", "Checking Minecraft account...");
  auto rows = ctx.db->with([&](state::Connection& c) -> Result<LaunchRows> {
    LaunchRows out;
    auto account = auth::get_active_minecraft_account(c, *ctx.secrets);
    if (!account) return fail(std::move(account).error());
    if (!*account) return fail(CoreError::launch(kNoAccountMessage).without_prefix());
    out.account = std::move(**account);
    auto setting = state::read_setting(c, kAllocatedRamSetting);
    out.setting_heap_mb = parse_allocated_ram_mb(setting ? *setting : std::nullopt).value_or(kDefaultMaxHeapMb);
    out.download_limit = state::read_max_concurrent_downloads(c);
    auto found = profile::get_profile(c, profile_id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(CoreError::launch(kProfileNotFoundMessage).without_prefix());
    out.profile = std::move(**found);
    return out;
  });
  if (!rows) return fail(launch_failed(ctx.reporter, std::move(rows).error()));
  return rows;
}

// The world's folder in this profile's saves, checked before the session so a misspelt world
// costs no token renewal.
Result<std::optional<std::string>> find_world(const Reporter& r, const std::filesystem::path& game_dir,
                                              const std::optional<std::string>& world_name) {
  if (!world_name) return std::nullopt;
  auto folder = resolve_world_folder(game_dir / "saves", *world_name);
  if (!folder) return fail(launch_failed(r, fmt::format(kWorldNotFoundMessage, *world_name)));
  return folder;
}

}  // namespace

// A usable token: offline accounts never renew; others renew within five minutes of expiry.
Result<auth::MinecraftAccount> ready_session(const PipelineContext& ctx, auth::MinecraftAccount account,
                                             const runtime::Clock& clock) {
  const Reporter& r = ctx.reporter;
  if (account.access_token == auth::kOfflineAccessToken) {
    emit_launch_progress(r, "auth", fmt::format("Using offline profile {}...", account.username));
    return account;
  }
  if (auth::is_minecraft_token_usable(account, clock)) {
    emit_launch_progress(r, "auth", fmt::format("Using Minecraft account {}...", account.username));
    return account;
  }
  emit_launch_progress(r, "auth", "Refreshing Minecraft session...");
  // Single-flight per account: a launch racing another one for the same account reuses the
  // first renewal instead of spending the refresh token twice. The renewed row is stored (and
  // stays active) before it returns.
  auto fresh = auth::active_account_refreshed(*ctx.db, *ctx.secrets, *ctx.http,
                                              auth::MicrosoftAuthConfig::from_hosts(*ctx.hosts), clock);
  if (!fresh) return fail(launch_failed(r, fmt::format(kSessionExpiredMessage, fresh.error().display())));
  if (!*fresh) return fail(launch_failed(r, kNoAccountMessage));
  emit_launch_progress(r, "auth", "Minecraft session refreshed.");
  return std::move(**fresh);
}

Result<void> create_game_dir(const Reporter& r, const std::filesystem::path& game_dir, std::string_view message) {
  std::error_code ec;
  std::filesystem::create_directories(game_dir, ec);
  if (ec) return fail(launch_failed(r, fmt::format(fmt::runtime(message), ec.message())));
  return {};
}

namespace {

// The Java through the libraries, with a profile's wording; preflight blockers leave the
// profile stopped.
Result<PreparedGame> prepare_profile_game(const PipelineContext& ctx, const LaunchRows& rows) {
  const profile::Profile& prof = rows.profile;
  GameToPrepare game;
  game.mc_version = prof.mc_version;
  game.custom_java = prof.java_path ? copy_optional_text(*prof.java_path) : std::nullopt;
  game.natives_dir = std::filesystem::path(prof.game_dir) / "natives";
  game.download_limit = rows.download_limit;
  auto stop_profile = [&](run::InstanceStatus status) {
    (void)ctx.db->with([&](state::Connection& c) { return profile::set_profile_status(c, prof.id, status); });
  };
  return prepare_game(ctx, game, PrepareTexts{}, stop_profile);
}

// The profile's loader adjusts the vanilla launch values; its failure is reported already.
Result<LoaderSetup> set_up_loader(const PipelineContext& ctx, const profile::Profile& prof, const PreparedGame& game) {
  const Reporter& r = ctx.reporter;
  LoaderSetup setup = vanilla_loader_setup(game.version, game.client_jar);
  const std::filesystem::path game_dir = prof.game_dir;
  const LoaderStepInput input{prof, game.cache_dir, game_dir, game.java_executable, game.version};
  Result<void> done;
  switch (prof.loader) {
    case profile::LoaderKind::Vanilla:
      break;
    case profile::LoaderKind::Fabric:
      emit_launch_progress(r, "loader", "Setting up Fabric loader...");
      done = setup_fabric(ctx, input, setup);
      break;
    case profile::LoaderKind::Forge:
      emit_launch_progress(r, "loader", loader::kInstallingForge);
      done = setup_forge(ctx, input, setup);
      break;
    case profile::LoaderKind::NeoForge:
      emit_launch_progress(r, "loader", loader::kInstallingNeoForge);
      done = setup_neoforge(ctx, input, setup);
      break;
  }
  if (!done) return fail(std::move(done).error());
  return setup;
}

// Everything the game's process is built from.
GameStart describe_start(const LaunchRows& rows, const auth::MinecraftAccount& account, const LaunchTargets& targets,
                         const std::optional<std::string>& world_folder, PreparedGame game, LoaderSetup setup) {
  const profile::Profile& prof = rows.profile;
  GameStart start = shared_game_start(prof, account, std::move(game), std::move(setup),
                                      prof.memory_mb.value_or(rows.setting_heap_mb));
  if (targets.server) {
    start.server_host = targets.server->host;
    start.server_port = targets.server->port;
  }
  start.world_name = world_folder;
  return start;
}

// Counted only once the game runs, so the loader and version are those actually launched.
void report_running(const PipelineContext& ctx, const profile::Profile& prof, const runtime::Clock& clock) {
  if (ctx.analytics)
    runtime::track_event(*ctx.analytics, "game_launched",
                         {{"loader", std::string(profile::loader_kind_name(prof.loader))},
                          {"mc_version", prof.mc_version},
                          {"mode", "client"}},
                         clock);
  emit_launch_progress(ctx.reporter, "done", "Minecraft is running!");
}

}  // namespace

Result<std::string> play_profile(const PipelineContext& ctx, const PlayRequest& request) {
  const Reporter& r = ctx.reporter;
  const runtime::Clock& clock = ctx.clock ? *ctx.clock : runtime::system_clock();

  // Counted before any check, so a launch that fails at once still shows up.
  if (ctx.analytics) runtime::track_event(*ctx.analytics, "play_clicked", {{"kind", "profile"}}, clock);

  auto targets = read_request(request);
  if (!targets) return fail(std::move(targets).error());
  // Held from here to the start, so every later failure frees it and nothing else can launch
  // this profile meanwhile.
  auto reservation = reserve_profile(ctx, request.profile_id);
  if (!reservation) return fail(std::move(reservation).error());

  auto rows = read_launch_rows(ctx, request.profile_id);
  if (!rows) return fail(std::move(rows).error());
  const profile::Profile& prof = rows->profile;
  auto world_folder = find_world(r, prof.game_dir, targets->world_name);
  if (!world_folder) return fail(std::move(world_folder).error());
  auto account = ready_session(ctx, std::move(rows->account), clock);
  if (!account) return fail(std::move(account).error());
  if (auto made = create_game_dir(r, prof.game_dir); !made) return fail(std::move(made).error());

  auto game = prepare_profile_game(ctx, *rows);
  if (!game) return fail(std::move(game).error());
  auto setup = set_up_loader(ctx, prof, *game);
  if (!setup) return fail(std::move(setup).error());

  emit_launch_progress(r, "launch", "Starting Minecraft...");
  GameStart start = describe_start(*rows, *account, *targets, *world_folder, std::move(*game), std::move(*setup));
  auto started = start_profile_game(ctx, std::move(start), std::move(*reservation));
  if (!started) return fail(launch_failed(r, std::move(started).error()));

  report_running(ctx, prof, clock);
  return prof.id;
}

}  // namespace torv::launch
