#pragma once
// The test server of a mod test run: provisioning (stale servers stopped, server software, port,
// server files, the client's server list, the run's jars), the start with its readiness wait and
// log pumps, and the stop of a server whose run never got going. Each stage takes its input
// record and reports to the window itself; a failure comes back as the error the launch fails
// with, already reported through launch::launch_failed where the launch reports it.
//
//   auto prov = provision_run(in);                 // every run kind
//   if (prov->server) {
//     auto server = start_test_server(start_in);    // ready, console stored
//     ... client start; on its failure: stop_test_server(consoles, id, *server);
//   } else { ... client with prov->client_loader ... }

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/instance/port.hpp"
#include "core/instance/store.hpp"
#include "core/launch/events.hpp"
#include "core/launch/output.hpp"
#include "core/process/process.hpp"
#include "core/run/console.hpp"

namespace torv::net {
class HttpClient;
struct Hosts;
}  // namespace torv::net
namespace torv::runtime {
class Runtime;
}

namespace torv::testrun {

// Progress details and launch-log lines of provisioning and the server start.
inline constexpr const char* kCheckingStaleServers = "Checking for stale test servers...";
inline constexpr const char* kStoppedStaleServersLog = "[server-cleanup] stopped {} stale Torv test server process(es)";
inline constexpr const char* kStaleScanFailedLog = "[server-cleanup:warn] could not scan stale servers: {}";
inline constexpr const char* kSettingUpPaperServer = "Setting up Paper server...";
inline constexpr const char* kSettingUpServer = "Setting up {} server...";
inline constexpr const char* kDownloadingFabricApi = "Downloading Fabric API...";
inline constexpr const char* kSettingUpLoader = "Setting up {} loader...";
inline constexpr const char* kEnsuringFabricApi = "Ensuring Fabric API...";
inline constexpr const char* kStartingPaperServer = "Starting Paper server...";
inline constexpr const char* kStartingModdedServer = "Starting modded server...";
inline constexpr const char* kWaitingForServer = "Waiting for server to start (this may take a minute)...";
inline constexpr const char* kServerIsReady = "Server is ready!";
// Failures of the start and the readiness wait.
inline constexpr const char* kFailedToStartServer = "Failed to start server: {}";
inline constexpr const char* kServerNotReadyInTime = "Server did not start within 3 minutes";
inline constexpr const char* kServerStdoutEnded = "Server stdout ended before ready";
inline constexpr const char* kServerPortInUse = "Server port already in use: {}";
inline constexpr const char* kServerFailedToStart = "Server failed to start: {}";

inline constexpr std::chrono::milliseconds kServerReadyLimit{180000};
inline constexpr std::chrono::milliseconds kServerStopLimit{10000};
// The most heap a test server gets, whatever the allowance.
inline constexpr std::uint32_t kMaxServerHeapMb = 2048;

enum class RunKind { Plugin, ServerMod, ClientOnly };
// Plugin for a paper or spigot instance; else ServerMod when mod_side is exactly "SERVER" or
// "BOTH"; else ClientOnly.
RunKind run_kind(const instance::InstanceRecord& instance);

// What the server start needs of provisioning.
struct TestServerSetup {
  bool plugin = false;
  std::filesystem::path server_dir;
  std::uint16_t port = 0;
  // Plugin path: the Paper jar.
  std::filesystem::path server_jar;
  // Modded path: the loader's server main class and its libraries.
  std::string main_class;
  std::vector<std::filesystem::path> loader_libraries;
};

// What a client-only run's client needs of its loader.
struct ClientLoaderSetup {
  std::string main_class;
  std::vector<std::filesystem::path> libraries;
};

struct RunProvision {
  RunKind kind = RunKind::ClientOnly;
  std::optional<TestServerSetup> server;
  std::optional<ClientLoaderSetup> client_loader;
};

struct ProvisionInput {
  launch::Reporter reporter;
  const net::HttpClient* http = nullptr;
  const net::Hosts* hosts = nullptr;
  runtime::Runtime* rt = nullptr;  // blocking file work; inline when null
  std::filesystem::path data_dir;
  instance::InstanceRecord instance;
  // The active Minecraft account, made operator of a modded server.
  std::string account_id;
  std::string account_name;
  instance::PortSearch port_search;
  // Where the stale test-server scan lists processes.
  std::filesystem::path proc_dir = "/proc";
};

// Everything between the client's game files and the server start (or, for a client-only run,
// the client start).
Result<RunProvision> provision_run(const ProvisionInput& in);

// Copies the files of <instance_dir>/.minecraft/mods whose extension is exactly ".jar" into
// `target`, replacing files of the same name; failures are skipped.
void copy_run_jars(const std::filesystem::path& instance_dir, const std::filesystem::path& target);

// The test server's maximum and initial heap for the allowance `memory_mb`.
struct ServerHeap {
  std::uint32_t max_mb;
  std::uint32_t initial_mb;
};
ServerHeap server_heap(std::uint32_t memory_mb);

// The server's arguments after the Java executable.
std::vector<std::string> test_server_args(const TestServerSetup& server, std::uint32_t memory_mb,
                                          const std::vector<std::filesystem::path>& game_libraries,
                                          const std::filesystem::path& client_jar,
                                          std::string_view classpath_separator);

// Watches a server's standard output for the ready line and the failures that mean it will never
// be ready. Its handler forwards every line (server-log, launch-log, tail, live channel) and then
// tests it, so the same reader that fed the wait goes on as the stdout pump once it is over.
class ServerReadiness {
 public:
  ServerReadiness(launch::OutputSinks sinks, std::string instance_id, log::LogTail tail);
  // The handling for the server's standard output (set before the spawn).
  process::OutputHandling stdout_handling();
  // Waits until the server is ready (success) or fails, its output ends or the limit passes; the
  // limit is one deadline for the whole wait, however recent the last line.
  Result<void> wait_for_server_ready(std::chrono::milliseconds limit);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct ServerStartInput {
  launch::OutputSinks sinks;
  std::string instance_id;
  std::string java_path;
  std::uint32_t memory_mb = 4096;
  TestServerSetup server;
  // The client's game libraries and jar, the tail of the modded server's class path.
  std::vector<std::filesystem::path> game_libraries;
  std::filesystem::path client_jar;
  log::LogTail tail;
  std::shared_ptr<run::ServerConsoles> consoles;
  std::chrono::milliseconds ready_limit = kServerReadyLimit;
  std::string classpath_separator = ":";
};

// Starts the server, waits until it is ready and stores its console input under the instance
// id. On failure nothing keeps running: a server that does not get ready is killed and reaped.
Result<process::Child> start_test_server(const ServerStartInput& in);

// Stops the server of a run that cannot go on: "stop" through its console entry (taken out),
// then up to `limit` for it to exit, else a kill. Returns whether it had to be killed.
bool stop_test_server(run::ServerConsoles& consoles, std::string_view instance_id, process::Child& server,
                      std::chrono::milliseconds limit = kServerStopLimit);

}  // namespace torv::testrun
