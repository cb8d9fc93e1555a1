/*
 * Prepares and runs the server side of a mod test, or only the client's loader when the mod needs
 * no server. provision_run picks the path from run_kind and returns a setup; start_test_server
 * turns that setup into a command line, spawns it and blocks until the output shows a verdict. The
 * output callbacks and the waiting thread meet in ServerReadiness::State, under its mutex. A
 * server that got ready leaves its stdin in the consoles, where stop_test_server finds it by
 * instance id.
 */
#include "core/testrun/local_server.hpp"

#include <fmt/format.h>

#include "core/download/manager.hpp"
#include "core/instance/directory.hpp"
#include "core/loader/fabric.hpp"
#include "core/loader/neoforge.hpp"
#include "core/loader/paper.hpp"
#include "core/net/hosts.hpp"
#include "core/os/files.hpp"
#include "core/process/stale_servers.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::testrun {

namespace fs = std::filesystem;

namespace {

// Passes the error through launch_failed with the run's reporter. Helpers below do this where the
// error first appears, so code that receives an error from one of them returns it with plain fail
// and it does not go through twice.
std::unexpected<CoreError> failed(const launch::Reporter& r, const CoreError& e) {
  return fail(launch::launch_failed(r, e));
}

// Replaces the file whole (the game reads the old list or the new one, never half); a failure
// leaves whatever was there (the callers ignore it).
void write_file_ignoring_errors(const fs::path& path, const std::string& bytes) {
  (void)os::replace_file(path, bytes, {.mode = 0666});
}

void create_dirs_ignoring_errors(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
}

// Points the client's server list at the test server only.
void write_server_list(const fs::path& instance_dir, std::uint16_t port) {
  const fs::path game_dir = instance::instance_game_dir(instance_dir);
  create_dirs_ignoring_errors(game_dir);
  write_file_ignoring_errors(game_dir / "servers.dat", instance::build_test_server_entry(port));
}

// Best effort: a scan that fails is logged and the run goes on, and a scan that stopped nothing
// logs nothing.
void scan_stale_servers(const ProvisionInput& in) {
  launch::emit_launch_progress(in.reporter, "server-cleanup", kCheckingStaleServers);
  auto stopped =
      runtime::run_blocking(in.rt, [&] { return process::stop_stale_test_servers(in.data_dir, in.proc_dir); });
  if (!stopped) {
    launch::emit_launch_log(in.reporter, fmt::format(kStaleScanFailedLog, stopped.error().display()));
  } else if (*stopped > 0) {
    launch::emit_launch_log(in.reporter, fmt::format(kStoppedStaleServersLog, *stopped));
  }
}

// Sets up a server that runs from a single jar. Unlike the modded path, a failure to prepare the
// server folder ends the run here; only the jar copies and the client's server list are allowed to
// fail quietly.
Result<TestServerSetup> provision_plugin_server(const ProvisionInput& in) {
  const launch::Reporter& r = in.reporter;
  launch::emit_launch_progress(r, "server", kSettingUpPaperServer);
  download::DownloadManager downloads(*in.http);
  auto jar =
      loader::download_paper_server("paper", in.instance.mc_version, in.data_dir / "cache", downloads, *in.hosts);
  if (!jar) return failed(r, jar.error());
  auto port = instance::find_free_server_port(in.port_search);
  if (!port) return failed(r, port.error());
  TestServerSetup setup;
  // Makes test_server_args build a "-jar" command, which is why main_class and the loader
  // libraries stay unset on this path.
  setup.plugin = true;
  setup.server_jar = *jar;
  setup.port = *port;
  const fs::path instance_dir = in.instance.instance_dir;
  setup.server_dir = instance_dir / "server";
  auto prepared = runtime::run_blocking(in.rt, [&]() -> Result<void> {
    TORV_TRY_VOID(instance::prepare_server_dir(setup.server_dir, setup.port));
    copy_run_jars(instance_dir, setup.server_dir / "plugins");
    write_server_list(instance_dir, setup.port);
    return {};
  });
  if (!prepared) return failed(r, prepared.error());
  return setup;
}

// The loader's main class (as its profile names it) and libraries, for the server or the client.
Result<ClientLoaderSetup> install_loader(const ProvisionInput& in) {
  const launch::Reporter& r = in.reporter;
  download::DownloadManager downloads(*in.http);
  const std::string& mc = in.instance.mc_version;
  const fs::path cache = in.data_dir / "cache";
  ClientLoaderSetup out;
  // Each step feeds the next: the version selects the profile, and the profile names the libraries
  // and the main class. Kinds other than NeoForge fall through to the Fabric steps; plugin servers
  // do not get here, because provision_run sends them to provision_plugin_server.
  if (in.instance.loader == instance::ServerKind::NeoForge) {
    auto version = loader::resolve_neoforge_version(downloads, *in.hosts, mc);
    if (!version) return failed(r, version.error());
    auto profile = loader::fetch_neoforge_profile(downloads, *in.hosts, *version);
    if (!profile) return failed(r, profile.error());
    auto libraries = loader::download_neoforge_libraries(cache, downloads, *profile);
    if (!libraries) return failed(r, libraries.error());
    out.main_class = profile->main_class;
    out.libraries = std::move(*libraries);
    return out;
  }
  auto version = loader::resolve_fabric_loader_version(downloads, *in.hosts, mc);
  if (!version) return failed(r, version.error());
  auto profile = loader::fetch_fabric_profile(downloads, *in.hosts, mc, *version);
  if (!profile) return failed(r, profile.error());
  auto libraries = loader::download_fabric_libraries(cache, downloads, *profile);
  if (!libraries) return failed(r, libraries.error());
  out.main_class = profile->main_class;
  out.libraries = std::move(*libraries);
  return out;
}

Result<void> ensure_fabric_api(const ProvisionInput& in, const char* detail, const fs::path& mods_dir) {
  launch::emit_launch_progress(in.reporter, "fabric-api", detail);
  download::DownloadManager downloads(*in.http);
  auto api = loader::ensure_fabric_api(downloads, *in.hosts, in.instance.mc_version, mods_dir);
  if (!api) return failed(in.reporter, api.error());
  return {};
}

// Sets up a server started from a classpath. The loader comes first, since its profile supplies
// the main class and libraries; then come the folder, the port, and the files that need the port.
Result<TestServerSetup> provision_modded_server(const ProvisionInput& in) {
  const auto kind = in.instance.loader;
  launch::emit_launch_progress(in.reporter, "loader",
                               fmt::format(kSettingUpServer, instance::server_kind_display(kind)));
  auto installed = install_loader(in);
  if (!installed) return fail(std::move(installed).error());
  TestServerSetup setup;
  // Fabric's profile name is mapped to a server class here, while NeoForge's is used as it is. The
  // client path keeps the name from install_loader for both.
  setup.main_class = kind == instance::ServerKind::Fabric ? loader::fabric_server_main_class(installed->main_class)
                                                          : installed->main_class;
  setup.loader_libraries = std::move(installed->libraries);
  const fs::path instance_dir = in.instance.instance_dir;
  setup.server_dir = instance_dir / "server";
  // copy_run_jars does not create its target, so this folder has to exist before the jars are
  // copied below.
  runtime::run_blocking(in.rt, [&] { create_dirs_ignoring_errors(setup.server_dir / "mods"); });
  auto port = instance::find_free_server_port(in.port_search);
  if (!port) return failed(in.reporter, port.error());
  setup.port = *port;
  runtime::run_blocking(in.rt, [&] {
    // The only way the port reaches a modded server: test_server_args passes "--port" to plugin
    // servers alone. Both this file and the client's server list must therefore use setup.port.
    write_file_ignoring_errors(setup.server_dir / "server.properties", instance::build_server_properties(setup.port));
    write_file_ignoring_errors(setup.server_dir / "eula.txt", instance::build_eula_txt());
    write_file_ignoring_errors(setup.server_dir / "ops.json", instance::build_ops_json(in.account_id, in.account_name));
    write_server_list(instance_dir, setup.port);
    copy_run_jars(instance_dir, setup.server_dir / "mods");
  });
  if (kind == instance::ServerKind::Fabric) {
    auto api = ensure_fabric_api(in, kDownloadingFabricApi, setup.server_dir / "mods");
    if (!api) return fail(std::move(api).error());
  }
  return setup;
}

// Installs the loader for a run without a test server. Fabric API goes into the instance's own
// mods folder here, not into a server folder, because the client is what loads it.
Result<ClientLoaderSetup> provision_client_loader(const ProvisionInput& in) {
  const auto kind = in.instance.loader;
  launch::emit_launch_progress(in.reporter, "loader",
                               fmt::format(kSettingUpLoader, instance::server_kind_display(kind)));
  auto installed = install_loader(in);
  // Already passed through launch_failed inside install_loader, so it is returned untouched.
  if (!installed) return installed;
  if (kind == instance::ServerKind::Fabric) {
    const fs::path mods = instance::instance_game_dir(in.instance.instance_dir) / "mods";
    runtime::run_blocking(in.rt, [&] { create_dirs_ignoring_errors(mods); });
    auto api = ensure_fabric_api(in, kEnsuringFabricApi, mods);
    if (!api) return fail(std::move(api).error());
  }
  return installed;
}

}  // namespace

// The loader is checked first, so a plugin server stays one whatever mod_side says. The side is
// compared exactly, and a value other than "SERVER" or "BOTH" gives a client-only run.
RunKind run_kind(const instance::InstanceRecord& instance) {
  if (instance::is_plugin_server(instance.loader)) return RunKind::Plugin;
  if (instance.mod_side == "SERVER" || instance.mod_side == "BOTH") return RunKind::ServerMod;
  return RunKind::ClientOnly;
}

// Fills either client_loader or server, never both, and kind tells the caller which one to read.
Result<RunProvision> provision_run(const ProvisionInput& in) {
  RunProvision out;
  out.kind = run_kind(in.instance);
  if (out.kind == RunKind::ClientOnly) {
    auto client = provision_client_loader(in);
    if (!client) return fail(std::move(client).error());
    out.client_loader = std::move(*client);
    return out;
  }
  // Has to come before provisioning, which searches for a free port: a leftover server stopped
  // here no longer holds one.
  scan_stale_servers(in);
  auto server = out.kind == RunKind::Plugin ? provision_plugin_server(in) : provision_modded_server(in);
  if (!server) return fail(std::move(server).error());
  out.server = std::move(*server);
  return out;
}

// Copies the instance's jars into the server's folder, replacing files of the same name. A mods
// folder that cannot be opened means nothing is copied, and no error reaches the caller. The
// extension must be exactly ".jar".
void copy_run_jars(const fs::path& instance_dir, const fs::path& target) {
  const fs::path mods = instance::instance_game_dir(instance_dir) / "mods";
  std::error_code ec;
  fs::directory_iterator it(mods, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (p.extension() != ".jar") continue;
    // Kept apart from ec, so one jar that fails to copy is skipped and does not end the walk.
    std::error_code copy_ec;
    fs::copy_file(p, target / p.filename(), fs::copy_options::overwrite_existing, copy_ec);
  }
}

// Caps the maximum heap and starts at half of it, rounded down: 2048 gives 2048 and 1024 when the
// cap is at least 2048, and a request above the cap gives the cap and half the cap.
ServerHeap server_heap(std::uint32_t memory_mb) {
  std::uint32_t max = std::min(memory_mb, kMaxServerHeapMb);
  return {max, max / 2};
}

// Builds the arguments after the java program itself. The heap flags come first because java hands
// whatever follows the jar or the main class to the server as its own arguments.
std::vector<std::string> test_server_args(const TestServerSetup& server, std::uint32_t memory_mb,
                                          const std::vector<fs::path>& game_libraries, const fs::path& client_jar,
                                          std::string_view classpath_separator) {
  const ServerHeap heap = server_heap(memory_mb);
  std::vector<std::string> args = {fmt::format("-Xmx{}m", heap.max_mb), fmt::format("-Xms{}m", heap.initial_mb)};
  if (server.plugin) {
    args.insert(args.end(), {"-jar", server.server_jar.string(), "--nogui", "--port", std::to_string(server.port)});
    return args;
  }
  std::string classpath;
  auto add = [&](const fs::path& p) {
    if (!classpath.empty()) classpath += classpath_separator;
    classpath += p.string();
  };
  // Java takes a class from the first classpath entry that has it, so the loader's libraries win
  // over the game's, and both win over the client jar. With a.jar, b.jar and c.jar in those roles
  // and ":" as separator, the result is "a.jar:b.jar:c.jar".
  for (const auto& p : server.loader_libraries) add(p);
  for (const auto& p : game_libraries) add(p);
  add(client_jar);
  args.insert(args.end(), {"-cp", classpath, server.main_class, "--nogui"});
  return args;
}

// ---- readiness ------------------------------------------------------------------------------

struct ServerReadiness::State {
  // These three are set in the constructor, before stdout_handling hands the state to the
  // callbacks, and are used without the mutex.
  launch::OutputSinks sinks;
  std::string instance_id;
  log::LogTail tail;
  // Guards the four fields below it, which the output callbacks write and the waiting thread
  // reads.
  std::mutex mutex;
  std::condition_variable cv;
  // Set once, together with either ready or failure. Later lines are not tested again, so the
  // first verdict stands for the rest of the server's life.
  bool decided = false;
  bool ready = false;
  // The stream closed, which is not a verdict in itself: it can follow a ready server as well as
  // one that died silently.
  bool ended = false;
  std::string failure;

  // The first marker the line holds, in the order of the table; none for an ordinary line.
  void test(const std::string& line) {
    std::lock_guard lock(mutex);
    if (decided) return;
    auto has = [&](std::string_view marker) { return line.find(marker) != std::string::npos; };
    // Both parts are required, as in "Done (3.2s)! For help, type", so a line that merely reports
    // some finished step does not count as ready.
    if (has("Done (") && has("For help")) {
      ready = true;
    } else if (has("FAILED TO BIND") || has("Perhaps a server is already running")) {
      failure = fmt::format(kServerPortInUse, line);
    } else if (has("Mod resolution failed") || has("Incompatible mods")) {
      failure = fmt::format(kServerFailedToStart, line);
    } else {
      // Leaves before decided is set, so an ordinary line does not wake the waiting thread.
      return;
    }
    decided = true;
    cv.notify_all();
  }

  // Wakes a waiter that would otherwise sleep until the deadline after the server exits without
  // printing a marker.
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    cv.notify_all();
  }
};

ServerReadiness::ServerReadiness(launch::OutputSinks sinks, std::string instance_id, log::LogTail tail)
    : state_(std::make_shared<State>()) {
  state_->sinks = std::move(sinks);
  state_->instance_id = std::move(instance_id);
  state_->tail = std::move(tail);
}

process::OutputHandling ServerReadiness::stdout_handling() {
  // The callbacks hold their own reference to the state. start_test_server's ServerReadiness is
  // gone once it returns, while the server's output keeps arriving through them.
  auto state = state_;
  return process::OutputHandling::lines(
      [state](std::string line) {
        // Handled before it is tested, so the deciding line has gone through the output handler by
        // the time the waiter wakes.
        launch::handle_server_output_line(state->sinks, state->instance_id, state->tail, line);
        state->test(line);
      },
      [state] { state->end(); });
}

// Blocks the calling thread for at most limit. The predicate is checked under the lock before
// sleeping, so a verdict that arrived before this call is not missed.
Result<void> ServerReadiness::wait_for_server_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  auto deadline = std::chrono::steady_clock::now() + limit;
  state_->cv.wait_until(lock, deadline, [&] { return state_->decided || state_->ended; });
  // The order matters: a server that printed its ready line and then closed stdout has ready,
  // decided and ended all set, and still counts as ready. With none of them set, the deadline has
  // passed.
  if (state_->ready) return {};
  if (state_->decided) return fail(CoreError::test_run(state_->failure));
  if (state_->ended) return fail(CoreError::test_run(kServerStdoutEnded));
  return fail(CoreError::test_run(kServerNotReadyInTime));
}

// ---- start and stop -------------------------------------------------------------------------

Result<process::Child> start_test_server(const ServerStartInput& in) {
  // Returns a child that is up and ready, or an error with no server left to the caller. The
  // output handlers go into the command before the spawn, so the first lines are seen too.
  const launch::Reporter& r = in.sinks.reporter;
  const bool plugin = in.server.plugin;
  launch::emit_launch_progress(r, "server-start", plugin ? kStartingPaperServer : kStartingModdedServer);
  process::Command cmd;
  cmd.program = in.java_path;
  cmd.args = test_server_args(in.server, in.memory_mb, in.game_libraries, in.client_jar, in.classpath_separator);
  cmd.cwd = in.server.server_dir;
  // Needed for take_stdin below; the console stored from it is what stop_test_server later uses.
  cmd.stdin_pipe = true;
  // The stderr pump runs from the start; the stdout reader feeds the wait and then goes on as
  // the stdout pump.
  cmd.stderr_handling =
      process::OutputHandling::lines(launch::server_output_handler(in.sinks, in.instance_id, in.tail, true));
  ServerReadiness readiness(in.sinks, in.instance_id, in.tail);
  cmd.stdout_handling = readiness.stdout_handling();
  auto child = process::Child::spawn(cmd);
  if (!child) {
    std::string text = fmt::format(kFailedToStartServer, child.error().message());
    if (plugin) return fail(launch::launch_failed(r, std::move(text)));
    return fail(CoreError::test_run(std::move(text)));
  }
  launch::emit_launch_progress(r, "server-wait", kWaitingForServer);
  auto ready = readiness.wait_for_server_ready(in.ready_limit);
  // Covers a reported failure, a closed stdout and a timeout alike. The child is killed before the
  // error is returned, because the caller gets no handle to stop it with.
  if (!ready) {
    (void)child->kill();
    return fail(launch::launch_failed(r, std::move(ready).error()));
  }
  launch::emit_launch_progress(r, "server-ready", kServerIsReady);
  // Stored only after readiness, so a failed start leaves no console entry under this instance id.
  if (auto writer = child->take_stdin()) in.consoles->store(in.instance_id, std::move(*writer));
  return std::move(*child);
}

// Asks the server to stop through its console and waits up to limit. False means it exited by
// itself in that time; true means it did not, or that the wait failed and it was killed here.
bool stop_test_server(run::ServerConsoles& consoles, std::string_view instance_id, process::Child& server,
                      std::chrono::milliseconds limit) {
  consoles.take_out_and_stop(instance_id);
  auto waited = server.wait({.timeout = limit});
  if (!waited) {
    (void)server.kill();
    return true;
  }
  return waited->end != process::WaitOutcome::End::Exited;
}

}  // namespace torv::testrun
