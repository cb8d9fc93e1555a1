/*
 * Starts a complete mod test run and returns the instance id once the client is running under
 * supervision. Control goes through preparation, provisioning, an optional test server that must
 * be ready first, and then the client; a failure at one stage ends the launch before the next
 * begins. One PreparedModRun carries the account, game files, log tail and registry reservation
 * through the stages, and small builder functions copy the parts that each stage's input record
 * needs. Once the server is up, the code here owns it and has to stop it on failure until both
 * processes are handed to the supervisor.
 */
#include "core/testrun/mod_play.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/instance/directory.hpp"
#include "core/launch/output.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/state/db.hpp"
#include "core/testrun/supervisor.hpp"

namespace torv::testrun {
namespace {

// Reads run.instance as preparation left it, with mod_side already filled in from the library,
// because the kind of run is chosen from that field.
ProvisionInput provision_input(const ModRunServices& svc, const PreparedModRun& run) {
  ProvisionInput in;
  in.reporter = svc.ctx.reporter;
  in.http = svc.ctx.http;
  in.hosts = svc.ctx.hosts;
  in.rt = svc.rt;
  in.data_dir = svc.ctx.data_dir;
  in.instance = run.instance;
  in.account_id = run.account.id;
  in.account_name = run.account.username;
  in.port_search = svc.port_search;
  in.proc_dir = svc.proc_dir;
  return in;
}

// Hands over the whole memory allowance; the server's own limit applies later. With an allowance
// of 4096 the client may use 4096 MB while the server gets at most kMaxServerHeapMb, 2048.
ServerStartInput server_start_input(const ModRunServices& svc, const PreparedModRun& run,
                                    const TestServerSetup& server) {
  const runtime::Clock& clock = svc.ctx.clock ? *svc.ctx.clock : runtime::system_clock();
  ServerStartInput in;
  // The sinks keep the clock's address, so it points at the context's clock or the system clock
  // and not at a local object that would be gone while output is still arriving.
  in.sinks = launch::OutputSinks{svc.ctx.reporter, svc.ctx.live, &clock};
  in.instance_id = run.instance.id;
  in.java_path = run.game.java_executable;
  in.memory_mb = run.memory_mb;
  in.server = server;
  in.game_libraries = run.game.library_paths;
  in.client_jar = run.game.client_jar;
  in.tail = run.tail;
  in.consoles = svc.consoles;
  in.ready_limit = svc.server_ready_limit;
  return in;
}

// Runs the world sync after the run on the supervisor's thread.
SupervisedRun supervised_run(const ModRunServices& svc, PreparedModRun& run, std::vector<process::Child> processes,
                             runtime::CancellationToken stop, std::shared_ptr<run::RunHandle> handle) {
  SupervisedRun s;
  s.instance = run.instance;
  s.reporter = svc.ctx.reporter;
  // The processes, the stop token and the handle are moved in, but everything taken from `run` is
  // copied, so the caller can still read `run` afterwards for the analytics event.
  s.processes = std::move(processes);
  s.instance_id = run.instance.id;
  s.instance_dir = run.instance.instance_dir;
  s.generation_id = run.instance.generation_id;
  s.mod_side = run.instance.mod_side;
  s.log_tail = run.tail;
  s.last_friendly_code = run.friendly_code;
  s.analytics = svc.ctx.analytics;
  s.consoles = svc.consoles;
  s.runs = svc.ctx.runs;
  s.handle = std::move(handle);
  s.db = svc.ctx.db;
  s.stop = std::move(stop);
  s.run_started_at = run.run_started_at;
  s.prior_version = run.instance.mod_version;
  s.sync_after_stop = svc.sync_after_stop;
  s.keep_alive = svc.ctx.keep_alive;
  s.clock = svc.ctx.clock ? svc.ctx.clock : &runtime::system_clock();
  s.server_stop_limit = svc.run_server_stop_limit;
  return s;
}

// Sent only after the client has been handed to its supervisor, so a launch that fails earlier
// produces no game_launched event. Does nothing without an analytics sink.
void track_launched(const ModRunServices& svc, const PreparedModRun& run, bool server_mode) {
  if (!svc.ctx.analytics) return;
  const runtime::Clock& clock = svc.ctx.clock ? *svc.ctx.clock : runtime::system_clock();
  runtime::track_event(*svc.ctx.analytics, "game_launched",
                       {{"loader", instance::server_kind_name(run.instance.loader)},
                        {"mc_version", run.instance.mc_version},
                        {"mode", server_mode ? "server" : "client"}},
                       clock);
}

// The client's start and everything after it. `server` is the ready test server, if any.
Result<std::string> start_client(const ModRunServices& svc, PreparedModRun& run, const RunProvision& provision,
                                 std::optional<process::Child> server) {
  const launch::Reporter& r = svc.ctx.reporter;
  const std::string id = run.instance.id;
  if (provision.server)
    launch::emit_launch_progress(r, "client-connect", fmt::format(kConnectingToServer, provision.server->port));
  else
    launch::emit_launch_progress(r, "launch", kStartingMinecraft);

  const runtime::Clock& clock = svc.ctx.clock ? *svc.ctx.clock : runtime::system_clock();
  const launch::OutputSinks sinks{r, svc.ctx.live, &clock};
  // The output handlers are attached through the callback while the command is still being built,
  // because what comes back is a process that is already running.
  auto client = launch::build_launch_command(mod_client_spec(run, provision), [&](process::Command& cmd) {
    launch::attach_client_output(cmd, sinks, id, run.tail, run.friendly_code);
  });
  if (!client) {
    // The server is up and its run will never be supervised: it goes first.
    if (server) stop_test_server(*svc.consoles, id, *server, svc.launch_server_stop_limit);
    return fail(launch::launch_failed(r, std::move(client).error()));
  }

  // The registry entry and the supervisor get the same token, so a stop requested through the
  // registry reaches the thread that owns the processes.
  runtime::CancellationToken stop;
  // The reservation is present here: a successful prepare_mod_run has reserved either the existing
  // instance or the one it just created.
  auto handle = run.reservation->attach(stop, static_cast<long>(client->pid()));
  if (!handle) {
    // The id was taken from under the reservation: this run would be unsupervised.
    (void)client->kill();
    if (server) stop_test_server(*svc.consoles, id, *server, svc.launch_server_stop_limit);
    return fail(launch::launch_failed(r, run::kModAlreadyRunningMessage));
  }
  // Dropped only after attach has succeeded, so the id is not free for a second launch between the
  // reservation and the registry entry.
  run.reservation.reset();
  std::vector<process::Child> processes;
  // The server, if there is one, comes before the client: a server run passes two processes, a
  // client-only run just one.
  if (server) processes.push_back(std::move(*server));
  processes.push_back(std::move(*client));
  (void)svc.ctx.db->with(
      [&](state::Connection& c) { return instance::set_instance_status(c, id, run::InstanceStatus::Running); });
  // Started after the status write above, so Running cannot overwrite a status written by the
  // supervisor when the client exits at once.
  spawn_mod_run_supervisor(*svc.ctx.rt,
                           supervised_run(svc, run, std::move(processes), std::move(stop), std::move(handle)));
  track_launched(svc, run, provision.kind != RunKind::ClientOnly);
  launch::emit_launch_progress(r, "done", kMinecraftIsRunning);
  return id;
}

}  // namespace

launch::GameLaunchSpec mod_client_spec(const PreparedModRun& run, const RunProvision& provision) {
  launch::GameLaunchSpec spec;
  spec.java_path = run.game.java_executable;
  spec.mc_version = run.instance.mc_version;
  // A provisioned server takes precedence: the client then uses the game's own main class with no
  // loader libraries, even if a client loader is also set. With neither of them the client is
  // plain Minecraft too.
  const bool loader_client = !provision.server && provision.client_loader;
  spec.main_class = loader_client ? provision.client_loader->main_class : run.game.version.main_class;
  spec.classpath =
      launch::build_classpath(loader_client ? provision.client_loader->libraries : std::vector<std::filesystem::path>{},
                              run.game.library_paths, run.game.client_jar);
  spec.legacy_arguments = run.game.version.minecraft_arguments;
  spec.game_dir = instance::instance_game_dir(run.instance.instance_dir).string();
  spec.assets_dir = (run.game.cache_dir / "assets").string();
  spec.asset_index = run.game.version.asset_index.id;
  spec.username = run.account.username;
  spec.uuid = run.account.id;
  spec.access_token = run.account.access_token;
  spec.memory_mb = run.memory_mb;
  // Without a server, host and port keep the spec's defaults and the client is not told to join
  // anything.
  if (provision.server) {
    spec.server_host = kTestServerHost;
    spec.server_port = provision.server->port;
  }
  return spec;
}

// The PreparedModRun lives in this frame, so an early return destroys it and its reservation,
// which frees the instance for another launch.
Result<std::string> play_mod(const ModRunServices& svc, const std::string& generation_id) {
  auto run = prepare_mod_run(svc, generation_id);
  if (!run) return fail(std::move(run).error());
  auto provision = provision_run(provision_input(svc, *run));
  if (!provision) return fail(std::move(provision).error());
  std::optional<process::Child> server;
  if (provision->server) {
    auto started = start_test_server(server_start_input(svc, *run, *provision->server));
    if (!started) return fail(std::move(started).error());
    server = std::move(*started);
  }
  return start_client(svc, *run, *provision, std::move(server));
}

Result<std::string> play_mod_detached(ModRunServices svc, std::string generation_id) {
  runtime::Runtime* rt = svc.rt;
  // The closure owns the services and the id, so the task does not depend on the caller's
  // arguments staying alive.
  return runtime::run_as_task(
      rt, [svc = std::move(svc), generation_id = std::move(generation_id)] { return play_mod(svc, generation_id); });
}

}  // namespace torv::testrun
