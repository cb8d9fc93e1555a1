#include "app/src/startup.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/src/analytics.hpp"
#include "app/src/api/server.hpp"
#include "app/src/api/token.hpp"
#include "app/src/app_state.hpp"
#include "app/src/config.hpp"
#include "app/src/deep_link.hpp"
#include "app/src/wiring/open_state.hpp"
#include "core/analytics/crash_reporting.hpp"
#include "core/analytics/discord_presence.hpp"
#include "core/log/censor.hpp"
#include "core/net/http_client.hpp"
#include "core/os/paths.hpp"
#include "core/process/process.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "core/util/os_error.hpp"

namespace torv::app {

namespace {

constexpr const char* kRunFailed = "error while running Torv";
constexpr const char* kDatabaseFileName = "data.db";
constexpr const char* kCrashSpoolFolder = "crash-spool";
// How long the end of the program waits for crash reports still queued.
constexpr std::chrono::milliseconds kCrashDeliveryBound{2000};

// Set once by run_main, before its first step.
StartFailureNotice& failure_notice() {
  static StartFailureNotice notice;
  return notice;
}

// A failed start-up step: the message and the underlying error go to standard error and the
// process ends with a non-zero status; nothing else runs. Someone who started the program from
// the desktop sees no standard error, so the person is told too (`shown`, the error in plain
// words, or else `detail`) before the end.
[[noreturn]] void stop(std::string_view message, std::string_view detail = {}, std::string_view shown = {}) {
  if (detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(detail.size()), detail.data());
  }
  std::fflush(stderr);
  if (const auto& notice = failure_notice()) notice(message, shown.empty() ? detail : shown);
  std::_Exit(1);
}

// The error of a step about the data folder, and which folder it is.
std::string in_data_folder(const CoreError& error, const std::filesystem::path& data_dir) {
  return fmt::format("{}\n\nData folder: {}", error.message(), data_dir.string());
}

std::optional<spdlog::level::level_enum> parse_level(const std::string& s) {
  static const std::pair<const char*, spdlog::level::level_enum> levels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto& [name, level] : levels)
    if (s == name) return level;
  return std::nullopt;
}

}  // namespace

bool install_logging(const EnvLookup& env, LogStream stream) {
  try {
    std::shared_ptr<spdlog::logger> logger;
    const bool plain = env("NO_COLOR").has_value();
    if (stream == LogStream::Stderr) {
      logger = plain ? spdlog::stderr_logger_mt("torv_app") : spdlog::stderr_color_mt("torv_app");
    } else {
      logger = plain ? spdlog::stdout_logger_mt("torv_app") : spdlog::stdout_color_mt("torv_app");
    }
    auto level = parse_level(env("TORV_LOG").value_or("info")).value_or(spdlog::level::info);
    logger->set_level(level);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
    return true;
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
}

namespace {

// After an installed update: the window closes as on SIGTERM (so the page's stored data is
// written out) and the program starts again once run_shell has returned. The caller waits here
// until the image is replaced: it never answers.
std::function<void()> restart_hook(std::shared_ptr<std::atomic<bool>> requested) {
  return [requested] {
    requested->store(true);
    ::kill(::getpid(), SIGTERM);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
}

// Starts the executable on disk again. Games and test servers that run keep running, untracked,
// as they would after any end of the launcher.
void restart_program(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  spdlog::info("Restarting into {}", executable.string());
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  const int err = process::replace_image(executable, restart_arguments(argv));
  stop("Failed to restart Torv", util::os_message(err));
}

}  // namespace

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i)
    if (i == 0 || !parse_deep_link(argv[i])) out.push_back(argv[i]);
  return out;
}

namespace {

// Keeps the mark of a virtual display from every child (the game would hand it on to whatever it
// starts) while this program, and its image after a restart, still reads it.
void keep_virtual_display_mark_own() {
  std::vector<std::string> own = process::kept_from_children();
  if (std::find(own.begin(), own.end(), kVirtualDisplayVariable) == own.end())
    own.emplace_back(kVirtualDisplayVariable);
  process::keep_from_children(std::move(own));
}

// The notice of start-up's stops: none on a virtual display, where nobody would close a dialog.
// Called while the program has one thread.
StartFailureNotice notice_for_display(const EnvLookup& env, StartFailureNotice notice) {
  keep_virtual_display_mark_own();
  return env(kVirtualDisplayVariable) ? StartFailureNotice{} : std::move(notice);
}

// The crash-report client of this process. A bad built-in key is a build fault and stops the
// program; an override that is empty or invalid runs with reporting off.
std::shared_ptr<analytics::CrashReporter> start_crash_reporter(const EnvLookup& env) {
  net::Hosts builtin = net::Hosts::defaults();
  if (!analytics::parse_dsn(builtin.crash_dsn)) stop("Invalid built-in crash-report DSN");
  net::Hosts hosts = net::Hosts::from_lookup(env);
  analytics::CrashOptions crash_options;
  // Fatal errors are spooled in a folder of the data directory (the handler creates that folder
  // when it is missing) and delivered by the next start.
  crash_options.spool_dir = os::resolve_data_dir() / kCrashSpoolFolder;
  crash_options.extra_ca_file = hosts.extra_ca_file;
  return analytics::start_crash_reporting(hosts.crash_dsn, analytics::kReleaseName, log::censor_log_line,
                                          crash_options);
}

// What reading the configuration had to say, each line at its own level.
void log_config_lines(const std::vector<ConfigLogLine>& lines) {
  for (const auto& l : lines) {
    if (l.level == ConfigLogLine::Level::Info)
      spdlog::info("{}", l.text);
    else
      spdlog::warn("{}", l.text);
  }
}

}  // namespace

int run_main(int argc, char** argv, const ShellRunner& run_shell, StartFailureNotice notice) {
  EnvLookup env = process_env();
  failure_notice() = notice_for_display(env, std::move(notice));

  // Crash reporting comes first, so a failure in any later step can be reported.
  auto crash_reporter = start_crash_reporter(env);

  // Logging next, so every later step can say what it did.
  if (!install_logging(env)) stop("Unable to install global subscriber");
  spdlog::info("Torv {} starting", kProgramVersion);
  if (!crash_reporter->active()) spdlog::info("Crash reporting is off (no valid TORV_CRASH_DSN)");

  // The data directory and its sub-folders, before the database that lives in it.
  std::filesystem::path data_dir = os::resolve_data_dir();
  if (auto r = os::prepare_data_dir(data_dir); !r)
    stop("Failed to create data directory", r.error().debug(), in_data_folder(r.error(), data_dir));
  spdlog::info("Data directory: {}", data_dir.string());

  // The database: opened and migrated here, on the main thread, before anything can share it.
  auto conn = state::open_database(data_dir / kDatabaseFileName);
  if (!conn) stop("Failed to open database", conn.error().debug(), in_data_folder(conn.error(), data_dir));
  if (auto r = state::run_migrations(*conn); !r)
    stop("Failed to run migrations", r.error().debug(), in_data_folder(r.error(), data_dir));
  auto db = std::make_shared<state::Database>(std::move(*conn));

  // Configuration (read before the client so the user agent can name the platform host).
  std::vector<ConfigLogLine> lines;
  AppConfig config = read_config(env, &lines);
  log_config_lines(lines);

  // The analytics context and queue ("app_opened" first), then the HTTP client, the API token
  // and the application state, all built from the configuration.
  runtime::Runtime rt;
  runtime::NullEventSink no_window;
  auto opened = open_app_state(data_dir, config, rt, no_window, db, crash_reporter);
  if (!opened) stop("Failed to create HTTP client", opened.error().debug());
  std::shared_ptr<AppState> state = *opened;
  // Before anything can hold it: whatever reports events keeps the state's relay, which the
  // window joins while it stands.
  state->events = &state->window_events;
  std::string api_token = api::generate_api_token();

  // The window last, as it holds the main thread until the program ends: single instance, the
  // embedded page, then the set-up step, which starts the services below in this order once
  // the window's event loop runs.
  shell::SetupHooks hooks;
  hooks.api_enabled = config.api_enabled;
  // The local HTTP API: serves on threads of its own until the runtime shuts down. The address
  // from api.json goes to the log so a headless run (make run under Xvfb) can be driven.
  hooks.start_local_api = [state, data_dir, api_token] {
    if (api::start_local_api(
            api::ApiState{state, data_dir, std::make_shared<const std::string>(api_token), state->log_tx}, *state->rt))
      spdlog::info("Local API address from {}: {}", (data_dir / "api.json").string(),
                   api::read_discovery_base_url(data_dir));
  };
  // The analytics task (after the local API), then the chat-status presence worker.
  hooks.start_analytics = [state] {
    // The install key's keyring lookup was left for now, after the window is shown.
    state->rt->spawn([state] { state->secrets->resolve(); });
    spawn_analytics_task(state);
  };
  hooks.start_presence = [state] { analytics::start_discord_presence(*state->rt); };

  // Where a restart finds the new build: read now, while this file is still the one running.
  const std::filesystem::path executable = os::current_executable();
  auto restart_requested = std::make_shared<std::atomic<bool>>(false);
  state->restart_app = restart_hook(restart_requested);

  // From here the window is the program's face: a failure of its own ("error while running
  // Torv", a failed restart) ends the program as it always did, with no dialog of start-up's.
  failure_notice() = nullptr;
  std::vector<std::string> args(argv, argv + argc);
  auto outcome = run_shell(state, args, std::move(hooks));
  if (!outcome) stop(kRunFailed, outcome.error().display());
  // The program ends: the analytics task makes its last upload attempt and returns, so the
  // runtime's threads can be joined.
  state->telemetry.queue->close_sending();
  crash_reporter->close(kCrashDeliveryBound);
  // Status pollers would otherwise keep the runtime (and the process) alive for hours.
  state->iterations.pollers->stop_all();
  // A restart replaces the image first: the task that asked for it waits for that and never ends.
  if (restart_requested->load()) restart_program(executable, args);
  // The runtime's workers (the local API, the presence, watchers) end and are joined while
  // everything they report into still exists.
  rt.shutdown();
  return 0;
}

}  // namespace torv::app
