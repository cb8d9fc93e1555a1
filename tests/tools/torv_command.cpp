// torv-command: runs IPC commands in order against a data directory without the window.
//   torv-command [--linger <seconds>] <data-dir> <command> ['<json args>'] [<command> ['<json args>']]...
// Prints each result JSON on standard output; the first error text goes to standard error and
// ends the run (exit 1). With --linger the process stays alive that long afterwards (a game or
// connection a command started keeps running). The events are printed on standard error at the
// end. Outside hosts come from the same TORV_..._URL variables as the launcher.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"
#include "app/src/party_realtime.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: torv-command [--linger <seconds>] <data-dir> <command> ['<json args>'] "
               "[<command> ['<json args>']]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  double linger = 0;
  if (args.size() >= 2 && args[0] == "--linger") {
    char* end = nullptr;
    linger = std::strtod(args[1].c_str(), &end);
    if (!end || *end != '\0' || linger < 0) return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) return usage();
  const std::string data_dir = args[0];
  // (name, JSON) pairs: an argument that opens a JSON object belongs to the command before it.
  std::vector<std::pair<std::string, std::string>> calls;
  for (std::size_t i = 1; i < args.size();) {
    if (args[i].starts_with("{")) return usage();
    std::string name = args[i++];
    std::string json = "{}";
    if (i < args.size() && args[i].starts_with("{")) json = args[i++];
    calls.emplace_back(std::move(name), std::move(json));
  }

  torv::runtime::Runtime rt;
  torv::runtime::RecordingEventSink events;
  auto state =
      torv::app::open_app_state(data_dir, torv::app::read_config(torv::app::process_env(), nullptr), rt, events);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().display().c_str());
    return 1;
  }
  int code = 0;
  for (const auto& [name, json] : calls) {
    auto reply = torv::app::commands::invoke_sync(**state, name, json, *state);
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().c_str());
      code = 1;
      break;
    }
    std::printf("%s\n", reply->c_str());
    std::fflush(stdout);
  }
  if (linger > 0) std::this_thread::sleep_for(std::chrono::duration<double>(linger));
  // Then out: what the commands started in the background ends with the tool. The party
  // connection reports into `events` and `rt` from a thread of its own, and tasks still holding
  // the state would keep it (and so that thread) alive past them: stop it before they go.
  torv::app::stop_party_realtime(**state);
  (*state)->iterations.pollers->stop_all();
  for (const auto& e : events.events()) std::fprintf(stderr, "event %s %s\n", e.name.c_str(), e.payload.c_str());
  return code;
}
