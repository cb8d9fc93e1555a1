/*
 * Fans out each printed line, on the thread that calls the handler, to the log tail, the reporter
 * and, when one is set, the live channel. The client's two handlers jointly own one run state,
 * which carries the first-error flag between them and lives until both are gone. Server handlers
 * keep their own copies of the sinks and look for no known errors.
 */
#include "core/launch/output.hpp"

#include "core/json/write.hpp"

namespace torv::launch {

namespace {

struct ClientRun {
  OutputSinks sinks;
  std::string run_id;
  log::LogTail tail;
  log::FriendlyCodeSlot slot;
  std::atomic<bool> first_error{false};
};

void client_line(ClientRun& run, std::string line) {
  std::string text = "[client] " + line;
  log::push_log_tail_line(run.tail, text);
  emit_launch_log(run.sinks.reporter, text);
  if (run.sinks.live) log::publish_log_line(*run.sinks.live, run.run_id, "client", line, *run.sinks.clock);
  // Once an error has been reported, later lines are still logged above but no longer classified.
  if (run.first_error.load()) return;
  auto entry = preflight::classify_friendly_error(line);
  if (!entry) return;
  // Both pipes may recognise a failure at once: only the reader that wins the swap reports.
  if (run.first_error.exchange(true)) return;
  // Reached once per run at most; the slot holds the code before the launch error goes out.
  run.slot->set(std::string(entry->code));
  emit_launch_error(run.sinks.reporter, *entry);
}

}  // namespace

ClientOutputHandlers client_output_handlers(const OutputSinks& sinks, std::string run_id, log::LogTail tail,
                                            log::FriendlyCodeSlot slot) {
  auto run = std::make_shared<ClientRun>();
  run->sinks = sinks;
  run->run_id = std::move(run_id);
  run->tail = std::move(tail);
  run->slot = std::move(slot);
  // Both lambdas hold the same run, so a failure seen on one stream silences later ones on the
  // other.
  return {[run](std::string line) { client_line(*run, std::move(line)); },
          [run](std::string line) { client_line(*run, std::move(line)); }};
}

void attach_client_output(process::Command& cmd, const OutputSinks& sinks, std::string run_id, log::LogTail tail,
                          log::FriendlyCodeSlot slot) {
  auto h = client_output_handlers(sinks, std::move(run_id), std::move(tail), std::move(slot));
  cmd.stdout_handling = process::OutputHandling::lines(std::move(h.out));
  cmd.stderr_handling = process::OutputHandling::lines(std::move(h.err));
}

void handle_server_output_line(const OutputSinks& sinks, const std::string& instance_id, const log::LogTail& tail,
                               const std::string& line) {
  std::string text = "[server] " + line;
  log::push_log_tail_line(tail, text);
  if (sinks.reporter.events) {
    sinks.reporter.events->emit("server-log", json::Json{{"line", line}});
  }
  emit_launch_log(sinks.reporter, text);
  if (sinks.live) log::publish_log_line(*sinks.live, instance_id, "server", line, *sinks.clock);
}

process::LineHandler server_output_handler(const OutputSinks& sinks, std::string instance_id, log::LogTail tail,
                                           bool stderr_prefix) {
  return [sinks, instance_id = std::move(instance_id), tail = std::move(tail), stderr_prefix](std::string line) {
    // With the flag set, "x" becomes "[stderr] x" here, so the tail gets "[server] [stderr] x"
    // while the event and live line get "[stderr] x".
    handle_server_output_line(sinks, instance_id, tail, stderr_prefix ? "[stderr] " + line : line);
  };
}

}  // namespace torv::launch
