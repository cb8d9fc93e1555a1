/*
 * Turns a prepared GameStart into a running game that the registry knows and a watcher follows.
 * The start's values are copied into a launch spec, the output readers are hooked to the command,
 * and the new child's pid is attached to the caller's reservation. After that the profile is
 * marked running, and the child moves to the watcher with what it needs to end the run. The attach
 * comes before the status write, so a game that lost its reservation is killed without touching
 * the profile's status.
 */
#include "core/launch/start.hpp"

#include <fmt/format.h>

#include "core/launch/command_line.hpp"
#include "core/launch/output.hpp"
#include "core/launch/watcher.hpp"
#include "core/log/tail.hpp"
#include "core/profile/overrides.hpp"
#include "core/state/db.hpp"

namespace torv::launch {

Result<void> start_profile_game(const PipelineContext& ctx, GameStart start, run::RunReservation reservation) {
  const runtime::Clock& clock = ctx.clock ? *ctx.clock : runtime::system_clock();
  GameLaunchSpec spec;
  spec.java_path = start.java_path;
  spec.mc_version = start.mc_version;
  spec.version_name = start.setup.version_name;
  spec.main_class = start.setup.main_class;
  spec.classpath = build_classpath(start.setup.loader_classpath, start.library_paths, start.setup.client_jar);
  spec.jvm_args = start.setup.jvm_args;
  spec.game_args = start.setup.game_args;
  spec.legacy_arguments = start.setup.legacy_arguments;
  spec.library_dir = start.setup.library_dir;
  spec.game_dir = start.game_dir.string();
  spec.assets_dir = start.assets_dir.string();
  spec.asset_index = start.asset_index;
  spec.username = start.username;
  spec.uuid = start.uuid;
  spec.access_token = start.access_token;
  spec.memory_mb = start.memory_mb;
  spec.overrides = profile::profile_launch_overrides(start.profile);
  spec.server_host = start.server_host;
  spec.server_port = start.server_port;
  spec.world_name = start.world_name;
  // Read before the command is built, so the play time the watcher adds includes the time spent
  // starting the process.
  const auto started = std::chrono::steady_clock::now();

  // The output readers are set up before the process exists, so no line is missed.
  auto tail = log::new_log_tail();
  auto slot = log::new_friendly_code_slot();
  const OutputSinks sinks{ctx.reporter, ctx.live, &clock};
  TORV_TRY(process::Child child, build_launch_command(spec, [&](process::Command& cmd) {
             attach_client_output(cmd, sinks, start.profile_id, tail, slot);
           }));

  // The registry entry and the watcher get the same token: a stop requested through the registry
  // wakes the watcher's wait.
  runtime::CancellationToken stop;
  auto handle = reservation.attach(stop, static_cast<long>(child.pid()));
  if (!handle) {
    // The id was taken from under the reservation: this game would be untracked.
    (void)child.kill();
    return fail(CoreError::launch(run::kAlreadyRunningMessage));
  }
  (void)ctx.db->with(
      [&](state::Connection& c) { return profile::mark_profile_running(c, start.profile_id, std::nullopt); });

  ProfileRunWatch watch;
  watch.profile_id = start.profile_id;
  watch.started = started;
  watch.slot = slot;
  watch.stop = stop;
  watch.handle = std::move(handle);
  watch.runs = ctx.runs;
  watch.db = ctx.db;
  watch.analytics = ctx.analytics;
  watch.reporter = ctx.reporter;
  watch.keep_alive = ctx.keep_alive;
  // `clock` is a reference, so this is the address of the context's clock or the system clock, not
  // of a local that ends with this call.
  watch.clock = &clock;
  watch.style = start.watch_style;
  spawn_profile_run_watcher(*ctx.rt, std::move(child), std::move(watch));
  return {};
}

}  // namespace torv::launch
