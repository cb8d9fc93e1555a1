#pragma once
// The readers of a started game's (or test server's) output. Each line goes to the run's log
// tail, the verbose launch log and the live log channel; client lines are also checked against
// the friendly-error catalogue so the first known failure is explained as soon as it is printed.

#include <atomic>
#include <memory>
#include <string>

#include "core/launch/events.hpp"
#include "core/log/live.hpp"
#include "core/log/tail.hpp"
#include "core/process/process.hpp"

namespace torv::launch {

struct OutputSinks {
  Reporter reporter;
  std::shared_ptr<log::LogBroadcast> live;  // may be null
  const runtime::Clock* clock = &runtime::system_clock();
};

// Line handlers for the game's standard output and standard error. Both share one
// first-error flag, so at most one `launch-error` comes from a run's output.
struct ClientOutputHandlers {
  process::LineHandler out;
  process::LineHandler err;
};
ClientOutputHandlers client_output_handlers(const OutputSinks& sinks, std::string run_id, log::LogTail tail,
                                            log::FriendlyCodeSlot slot);

// Sets the command's two output streams to the client handlers (call before spawning).
void attach_client_output(process::Command& cmd, const OutputSinks& sinks, std::string run_id, log::LogTail tail,
                          log::FriendlyCodeSlot slot);

// One line of a test server: "[server] " into the tail and the launch log, `server-log` and the
// live line without that prefix.
void handle_server_output_line(const OutputSinks& sinks, const std::string& instance_id, const log::LogTail& tail,
                               const std::string& line);
// A handler for one server stream; `stderr_prefix` marks lines with "[stderr] ".
process::LineHandler server_output_handler(const OutputSinks& sinks, std::string instance_id, log::LogTail tail,
                                           bool stderr_prefix);

}  // namespace torv::launch
