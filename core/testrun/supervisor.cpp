#include "core/testrun/supervisor.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/instance/store.hpp"
#include "core/json/write.hpp"
#include "core/launch/watcher.hpp"
#include "core/log/censor.hpp"
#include "core/state/db.hpp"

namespace torv::testrun {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// The tail as one text, each line followed by a line feed, redacted once as a whole.
std::string redacted_tail(const log::LogTail& tail) {
  if (!tail) return {};
  const auto lines = tail->lines();
  std::string text;
  text.reserve(lines.size() * 80);
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return log::censor_log_line(text);
}

void report_crash(SupervisedRun& r, const process::ExitStatus& status) {
  launch::emit_launch_error(r.reporter, mod_run_exited_error(status.text()));
  launch::CrashDetectedPayload payload;
  payload.instance_id = r.instance_id;
  payload.generation_id = r.generation_id;
  payload.prior_version = r.prior_version;
  payload.mod_side = r.mod_side;
  payload.log_tail = redacted_tail(r.log_tail);
  // Bounded by the run's start, so a report left by an earlier run is never sent.
  if (auto found = launch::find_latest_crash_report(r.instance_dir, static_cast<std::int64_t>(r.run_started_at))) {
    payload.crash_summary = found->summary;
    payload.crash_report_path = found->path.string();
  }
  payload.friendly_code = r.last_friendly_code ? r.last_friendly_code->get() : std::nullopt;
  if (r.analytics) {
    runtime::track_event(
        *r.analytics, launch::kGameCrashedEvent,
        {{"friendly_code", optional_text(payload.friendly_code)}, {"mod_side", optional_text(payload.mod_side)}},
        *r.clock);
  }
  if (r.reporter.events) r.reporter.events->emit(kCrashDetectedEvent, json::to_json(payload));
}

// Waits for the client's exit or a stop; a stop (or the entry no longer this run's) kills it.
// Returns the exit status of a client that ended by itself.
std::optional<process::ExitStatus> wait_for_client(SupervisedRun& r, process::Child& client) {
  for (;;) {
    if (r.leaving.cancelled()) return std::nullopt;
    if (r.stop.cancelled() || (r.runs && r.handle && !r.runs->holds(r.instance_id, r.handle))) {
      spdlog::info(kExternalStopLog, r.instance_id);
      (void)client.kill();  // a failure to kill or to reap is ignored
      return std::nullopt;
    }
    if (auto status = client.try_wait()) return status;
    r.stop.wait_for(r.poll);
  }
}

// "stop" through the console, then each server gets its time before it is killed.
void stop_servers(SupervisedRun& r) {
  if (r.consoles) r.consoles->take_out_and_stop(r.instance_id);
  for (std::size_t i = 0; i + 1 < r.processes.size(); ++i) {
    auto waited = r.processes[i].wait({.timeout = r.server_stop_limit});
    (void)waited;  // a time limit kills inside the wait; a failed wait is not followed by a kill
  }
}

}  // namespace

preflight::FriendlyError mod_run_exited_error(const std::string& status_text) {
  preflight::FriendlyError e = launch::minecraft_exited_error(status_text, kModRunExitedRemediation);
  e.explanation = kModRunExitedExplanation;
  return e;
}

void supervise_mod_run(SupervisedRun r) {
  if (!r.clock) r.clock = &runtime::system_clock();
  process::Child& client = r.processes.back();
  auto status = wait_for_client(r, client);
  if (r.leaving.cancelled()) {
    for (auto& p : r.processes) p.release();
    return;
  }
  if (status) {
    spdlog::info(kClientExitedLog, r.instance_id, status->text());
    // Linux has no exit code for a death by signal: one nobody asked for is a crash too.
    // The tail and the recognised failure come from the readers, which may still hold the last lines.
    if (!status->success()) {
      (void)client.wait_output(r.output_drain_limit);
      report_crash(r, *status);
    }
  }
  stop_servers(r);
  if (r.runs) {
    if (r.handle)
      r.runs->remove_run(r.instance_id, r.handle);
    else
      r.runs->remove_run(r.instance_id);
  }
  if (r.db) {
    (void)r.db->with([&](state::Connection& c) {
      return instance::set_instance_status(c, r.instance_id, run::InstanceStatus::Stopped);
    });
  }
  if (r.sync_after_stop) r.sync_after_stop(r.instance);
  if (r.reporter.events)
    r.reporter.events->emit(launch::kInstanceStoppedEvent, nlohmann::ordered_json{{"instance_id", r.instance_id}});
  spdlog::info(kCleanupCompleteLog, r.instance_id);
}

void spawn_mod_run_supervisor(runtime::Runtime& rt, SupervisedRun run) {
  // A worker holds only what can be copied: the run (with its processes) goes in through a
  // shared pointer.
  auto owned = std::make_shared<SupervisedRun>(std::move(run));
  rt.spawn_worker("torv-mod-run", [owned](const runtime::CancellationToken& leaving) {
    owned->leaving = leaving;
    supervise_mod_run(std::move(*owned));
  });
}

}  // namespace torv::testrun
