#pragma once
// A mod test run from the generation id to a running game: the first half (prepare_mod_run),
// the test server or the client loader (provision_run, start_test_server), then the client,
// pointed at the test server when the run has one, its output pumps, the run's registry entry,
// the instance marked running and the run handed to its supervisor. The IPC command, the party
// launch and the local API route all come here.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/launch/command_line.hpp"
#include "core/testrun/local_server.hpp"
#include "core/testrun/mod_run.hpp"

namespace torv::testrun {

inline constexpr const char* kStartingMinecraft = "Starting Minecraft...";
inline constexpr const char* kConnectingToServer = "Connecting to localhost:{}...";
inline constexpr const char* kMinecraftIsRunning = "Minecraft is running!";
// What the client is told to join; the progress line says localhost.
inline constexpr const char* kTestServerHost = "127.0.0.1";

// The client of a test run: plain Minecraft pointed at the test server when there is one, else
// the client loader's main class with its libraries first. The heap is the whole allowance.
launch::GameLaunchSpec mod_client_spec(const PreparedModRun& run, const RunProvision& provision);

// The run id (the instance id) once the client runs and is supervised, or the failure,
// already reported to the window (but the one about another game).
Result<std::string> play_mod(const ModRunServices& svc, const std::string& generation_id);

// The same as a task of its own (on the services' runtime, else a thread) that the caller waits
// for: a caller that goes away (a local API client that hangs up) cannot leave a started game
// unregistered or unsupervised. The services must keep what they refer to alive for the run.
Result<std::string> play_mod_detached(ModRunServices svc, std::string generation_id);

}  // namespace torv::testrun
