#include "core/experiences/play.hpp"

#include <fmt/format.h>

#include "core/launch/loader_steps.hpp"
#include "core/launch/prepare.hpp"
#include "core/launch/start.hpp"
#include "core/loader/profiles.hpp"
#include "core/run/registry.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"
#include "core/util/format.hpp"
#include "core/util/utf8.hpp"

namespace torv::experiences {

namespace {

using util::format_text;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string_view loader_display_name(profile::LoaderKind loader) {
  switch (loader) {
    case profile::LoaderKind::Fabric:
      return "Fabric";
    case profile::LoaderKind::Forge:
      return "Forge";
    case profile::LoaderKind::NeoForge:
      return "NeoForge";
    case profile::LoaderKind::Vanilla:
      break;
  }
  return "Vanilla";
}

// What one database hold gives the launch: the profile, the account, the heap and the
// download limit.
struct PlayRows {
  profile::Profile profile;
  auth::MinecraftAccount account;
  std::optional<std::uint32_t> setting_heap_mb;
  std::size_t download_limit = 1;
};

Result<PlayRows> read_play_rows(const launch::PipelineContext& ctx, const std::string& experience_id) {
  auto rows = ctx.db->with([&](state::Connection& c) -> Result<PlayRows> {
    PlayRows out;
    auto found = profile::find_profile_by_experience(c, experience_id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(CoreError::experience(std::string(kNotInstalled)).without_prefix());
    out.profile = std::move(**found);
    auto account = auth::get_active_minecraft_account(c, *ctx.secrets);
    if (!account) return fail(std::move(account).error());
    if (!*account) return fail(CoreError::experience(launch::kNoAccountMessage).without_prefix());
    out.account = std::move(**account);
    auto setting = state::read_setting(c, "allocated_ram_mb");
    out.setting_heap_mb = launch::parse_allocated_ram_mb(setting ? *setting : std::nullopt);
    out.download_limit = state::read_max_concurrent_downloads(c);
    return out;
  });
  if (!rows) return fail(launch::launch_failed(ctx.reporter, std::move(rows).error()));
  return rows;
}

// The guard and the reservation in one registry hold, with this command's texts; a profile
// being deleted answers as once it is gone.
Result<run::RunReservation> reserve_world(const launch::PipelineContext& ctx, const std::string& profile_id) {
  auto reservation = ctx.runs->reserve_launch(profile_id);
  if (reservation) return std::move(*reservation);
  std::string_view text = kWorldRunning;
  if (reservation.error() == run::RunState::Stopping) text = kWorldStopping;
  if (reservation.error() == run::RunState::Deleting) text = kNotInstalled;
  return fail(launch::launch_failed(ctx.reporter, std::string(text)));
}

Result<launch::LoaderSetup> set_up_loader(const launch::PipelineContext& ctx, const profile::Profile& prof,
                                          const launch::PreparedGame& game) {
  const launch::Reporter& r = ctx.reporter;
  launch::LoaderSetup setup = launch::vanilla_loader_setup(game.version, game.client_jar);
  const std::filesystem::path game_dir = prof.game_dir;
  launch::LoaderStepInput input{prof, game.cache_dir, game_dir, game.java_executable, game.version};
  input.fabric_api = false;
  Result<void> done;
  switch (prof.loader) {
    case profile::LoaderKind::Fabric:
      launch::emit_launch_progress(r, "loader", "Setting up Fabric loader...");
      done = launch::setup_fabric(ctx, input, setup);
      break;
    case profile::LoaderKind::NeoForge:
      launch::emit_launch_progress(r, "loader", loader::kInstallingNeoForge);
      done = launch::setup_neoforge(ctx, input, setup);
      break;
    case profile::LoaderKind::Vanilla:
    case profile::LoaderKind::Forge:
      return fail(launch::launch_failed(r, format_text(kLoaderNotPlayable, loader_display_name(prof.loader))));
  }
  if (!done) return fail(std::move(done).error());
  return setup;
}

launch::GameStart describe_start(const PlayRows& rows, const auth::MinecraftAccount& account,
                                 const std::optional<SessionAddress>& server, launch::PreparedGame game,
                                 launch::LoaderSetup setup) {
  const profile::Profile& prof = rows.profile;
  launch::GameStart start =
      launch::shared_game_start(prof, account, std::move(game), std::move(setup),
                                prof.memory_mb.value_or(rows.setting_heap_mb.value_or(launch::kDefaultMaxHeapMb)));
  if (server) {
    start.server_host = server->host;
    start.server_port = server->port;
  }
  start.watch_style.remediation = kExperienceRemediation;
  start.watch_style.add_play_time = false;
  start.watch_style.instance_stopped_event = false;
  return start;
}

}  // namespace

Result<SessionAddress> parse_session_address(std::string_view text) {
  std::string_view trimmed = util::trim_unicode(text);
  if (trimmed.empty()) return fail(CoreError::experience(std::string(kSessionAddressEmpty)).without_prefix());
  auto colon = trimmed.rfind(':');
  if (colon == std::string_view::npos) return SessionAddress{std::string(trimmed), kDefaultServerPort};
  std::string_view host = trimmed.substr(0, colon);
  if (host.empty()) return fail(CoreError::experience(std::string(kSessionAddressNoHost)).without_prefix());
  return SessionAddress{std::string(host), parse_port(trimmed.substr(colon + 1)).value_or(kDefaultServerPort)};
}

Result<std::string> play_experience(const launch::PipelineContext& ctx, const PlayExperienceRequest& request) {
  const launch::Reporter& r = ctx.reporter;
  const runtime::Clock& clock = ctx.clock ? *ctx.clock : runtime::system_clock();

  // A refused address reaches only the caller: nothing is read, nothing reported.
  std::optional<SessionAddress> server;
  if (request.session_address && !util::trim_unicode(*request.session_address).empty()) {
    auto parsed = parse_session_address(*request.session_address);
    if (!parsed) return fail(std::move(parsed).error());
    server = std::move(*parsed);
  }

  auto rows = read_play_rows(ctx, request.experience_id);
  if (!rows) return fail(std::move(rows).error());
  const profile::Profile& prof = rows->profile;
  // Held from here to the start: an overlapping call for the same experience is refused.
  auto reservation = reserve_world(ctx, prof.id);
  if (!reservation) return fail(std::move(reservation).error());

  launch::emit_launch_progress(r, "auth", "Checking Minecraft account...");
  auto account = launch::ready_session(ctx, std::move(rows->account), clock);
  if (!account) return fail(std::move(account).error());
  if (auto made = launch::create_game_dir(r, prof.game_dir, kCreateExperienceGameDir); !made)
    return fail(std::move(made).error());

  launch::GameToPrepare to_prepare;
  to_prepare.mc_version = prof.mc_version;
  to_prepare.natives_dir = std::filesystem::path(prof.game_dir) / "natives";
  to_prepare.download_limit = rows->download_limit;
  auto stop_profile = [&](run::InstanceStatus status) {
    (void)ctx.db->with([&](state::Connection& c) { return profile::set_profile_status(c, prof.id, status); });
  };
  auto game = launch::prepare_game(ctx, to_prepare, launch::PrepareTexts{}, stop_profile);
  if (!game) return fail(std::move(game).error());
  auto setup = set_up_loader(ctx, prof, *game);
  if (!setup) return fail(std::move(setup).error());

  launch::emit_launch_progress(r, "launch", "Starting Minecraft...");
  auto start = describe_start(*rows, *account, server, std::move(*game), std::move(*setup));
  auto started = launch::start_profile_game(ctx, std::move(start), std::move(*reservation));
  if (!started) return fail(launch::launch_failed(r, std::move(started).error()));
  launch::emit_launch_progress(r, "done", "Minecraft is running!");
  return prof.id;
}

}  // namespace torv::experiences
