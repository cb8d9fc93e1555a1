/*
 * Delivers console lines and the stop request to servers through a table of input writers keyed by
 * id. A stored writer is borrowed in place for each command and moved out for good by the stop.
 * Lookup and write share one lock hold, so a slow write also delays calls for other ids.
 */
#include "core/run/console.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace torv::run {

void ServerConsoles::store(const std::string& id, process::StdinWriter writer) {
  // Declared before the lock, so it is destroyed after the unlock and the old writer goes away
  // without the mutex held.
  std::optional<process::StdinWriter> replaced;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = writers_.try_emplace(id, std::move(writer));
  // try_emplace leaves its argument unmoved when the key exists, so `writer` is still whole here.
  if (!inserted) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(writer);
  }
}

bool ServerConsoles::take_out_and_stop(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = writers_.find(std::string(id));
  if (it == writers_.end()) return false;
  process::StdinWriter writer = std::move(it->second);
  writers_.erase(it);
  (void)writer.write_all(kStopCommandLine, write_limit_);
  writer.close();
  return true;
}

Result<void> ServerConsoles::send_command(std::string_view id, std::string_view command) {
  std::lock_guard lock(mutex_);
  auto it = writers_.find(std::string(id));
  if (it == writers_.end()) return fail(CoreError::server(kNoServerRunningMessage).without_prefix());
  std::string line(command);
  line.push_back('\n');
  auto written = it->second.write_all(line, write_limit_);
  if (!written)
    return fail(
        CoreError::server(fmt::format(kFailedToSendCommandMessage, written.error().message())).without_prefix());
  spdlog::info(kSentCommandLog, command);
  return {};
}

bool ServerConsoles::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return writers_.contains(std::string(id));
}

}  // namespace torv::run
