#pragma once
// The one shared application state. Built once at start-up and handed to every command, every
// local-API handler and every long-lived task. Plain fields never change after start-up; the
// shared tables each sit behind their own lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "app/src/config.hpp"
#include "core/analytics/runtime.hpp"
#include "core/error.hpp"
#include "core/library/runtime.hpp"
#include "core/net/http_client.hpp"
#include "core/parties/realtime/connection.hpp"
#include "core/parties/realtime/pump.hpp"
#include "core/parties/runtime.hpp"
#include "core/process/probe_cache.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/guarded.hpp"
#include "core/runtime/runtime.hpp"
#include "core/testrun/runtime.hpp"

namespace torv::state {
class Database;
}
namespace torv::secrets {
class SecretStore;
}
namespace torv::log {
class LogBroadcast;
}

namespace torv::app {

struct PendingDeepLink;

struct AppState {
  std::shared_ptr<state::Database> db;
  // Seals tokens before they are stored and opens them when read.
  std::shared_ptr<secrets::SecretStore> secrets;
  // The analytics queue, its upload context and the crash reporter; core owns their shape.
  analytics::TelemetryRuntime telemetry;
  net::HttpClient http;
  std::filesystem::path data_dir;
  std::string api_base_url;
  std::string party_ws_url;
  std::string client_id;
  std::optional<std::string> auto_dev_login;
  bool dev_mode = false;
  net::Hosts hosts;
  // Opens a URL in the user's browser (the window sets it; tools and tests may leave it empty
  // or put their own). Empty: nothing can be opened.
  std::function<Result<void>(const std::string& url)> open_url;

  // Run registry: run id (profile id or instance id) -> handle; game launches and mod test
  // runs share this one.
  std::shared_ptr<run::RunRegistry> runs = std::make_shared<run::RunRegistry>();
  // Live log lines for every listener.
  std::shared_ptr<log::LogBroadcast> log_tx;
  std::shared_ptr<runtime::Guarded<std::shared_ptr<const PendingDeepLink>>> pending_deep_link =
      std::make_shared<runtime::Guarded<std::shared_ptr<const PendingDeepLink>>>();
  // The product's events, for the life of the state: `events` points here from the start, so the
  // game watchers, the party connection and the tasks that captured it may report at any time, and
  // the window attaches its sink while it stands. Before it and after it, events are dropped.
  // Declared before everything that may report while it is torn down.
  runtime::EventRelay window_events;
  // What each platform feature keeps while the program runs; core owns their shapes.
  parties::PartyRuntime party;
  library::IterationRuntime iterations;
  testrun::TestRunRuntime test_runs;

  // Fixed waits of the product, kept here so tests can shorten them.
  struct Timings {
    std::chrono::milliseconds device_code_poll{5000};
    std::chrono::milliseconds device_code_max_wait{300000};
    // Bound on one platform token refresh (the account's refresh lock is held meanwhile).
    std::chrono::milliseconds quillory_refresh_timeout{60000};
    // How long a browser sign-in waits for the platform's callback.
    std::chrono::milliseconds quillory_login_wait{300000};
    // Quiet time after which a run log stream writes a keep-alive comment.
    std::chrono::milliseconds log_stream_keep_alive{15000};
    // Iteration status polling: the wait after each cycle, how long a poller keeps going, and
    // how long one of its requests may stall.
    std::chrono::milliseconds iteration_poll_interval{10000};
    std::chrono::milliseconds iteration_poll_limit{9000000};
    std::chrono::seconds iteration_request_low_speed{60};
    // Pause before the second upload attempt of a party deployment bundle.
    std::chrono::milliseconds party_upload_retry_wait{500};
    // Party realtime: the connection's pings, back-off and attempt limit; the log pump's tick
    // and batch size.
    parties::realtime::ConnectionOptions party_connection;
    parties::realtime::PumpOptions party_pump;
  } timings;

  // Ends the program and starts the executable on disk again (after an update replaced it):
  // the window closes the polite way first. In the product it does not return; tests put a
  // recorder here, and an empty one does nothing.
  std::function<void()> restart_app;
  // The program file an update replaces; empty means the running executable.
  std::filesystem::path update_target;

  // Infrastructure the handlers share.
  runtime::Runtime* rt = nullptr;
  runtime::EventSink* events = nullptr;
  const runtime::Clock* clock = &runtime::system_clock();
  // The Doctor's Java runs, reused while the Java is unchanged: the window asks for a report every
  // minute. Ten minutes bound how long a Java broken without its file changing goes unnoticed.
  std::shared_ptr<process::ProbeCache> doctor_probes = std::make_shared<process::ProbeCache>(std::chrono::minutes(10));
  // The launch checks' `java -version` runs, under the same rule: a Play of an unchanged runtime
  // starts no JVM before the game's own. Apart from the Doctor's, whose runs keep both outputs.
  std::shared_ptr<process::ProbeCache> launch_java_runs =
      std::make_shared<process::ProbeCache>(std::chrono::minutes(10));
  // Elapsed time of background work (the iteration poller's limit).
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };

  explicit AppState(net::HttpClient client) : http(std::move(client)) {}
  // The party connection's thread reports into the window events and reads the state: it ends
  // before any of that goes.
  ~AppState() {
    if (party.connection) party.connection->take();
  }
};

}  // namespace torv::app
