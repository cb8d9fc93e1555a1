#pragma once
// The console inputs of the running test servers: the writer of each server's standard input,
// keyed by the instance id of its run. The server start stores a writer once the server is
// ready; the server console writes one line through it; the server stop takes it out, writing
// the stop command on the way. One mutex guards the whole table and is held across each write,
// so a line is never written after a server's stop command. Every write is bounded by the
// table's write limit: a server that stops reading its input makes its own commands fail with
// a timeout instead of stalling every console command and every stop.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "core/process/process.hpp"

namespace torv::run {

inline constexpr const char* kNoServerRunningMessage = "No server running for this instance";
inline constexpr const char* kFailedToSendCommandMessage = "Failed to send command: {}";
inline constexpr const char* kSentCommandLog = "[server] Sent command: {}";
// What a test server reads as the request to shut down.
inline constexpr std::string_view kStopCommandLine = "stop\n";
inline constexpr std::chrono::milliseconds kDefaultConsoleWriteLimit{5000};

class ServerConsoles {
 public:
  explicit ServerConsoles(std::chrono::milliseconds write_limit = kDefaultConsoleWriteLimit)
      : write_limit_(write_limit) {}
  ServerConsoles(const ServerConsoles&) = delete;
  ServerConsoles& operator=(const ServerConsoles&) = delete;

  // Stores the writer under the id; a writer stored there before is closed.
  void store(const std::string& id, process::StdinWriter writer);
  // Removes the id's writer and, when there was one, writes the stop command to it and closes
  // it (a failed write is ignored). Returns whether there was one.
  bool take_out_and_stop(std::string_view id);
  // Writes `command` and a line feed to the id's server, exactly as given. Fails with
  // "No server running for this instance" or "Failed to send command: {}"; a failed write leaves
  // the writer in place.
  Result<void> send_command(std::string_view id, std::string_view command);
  bool contains(std::string_view id) const;

 private:
  std::chrono::milliseconds write_limit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, process::StdinWriter> writers_;
};

}  // namespace torv::run
