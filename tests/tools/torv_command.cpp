// torv-command: runs one IPC command against a data directory without the window.
//   torv-command <data-dir> <command> ['<json args>']
// Prints the result JSON on standard output (exit 0) or the error text on standard error
// (exit 1). Outside hosts come from the same TORV_..._URL variables as the launcher.

#include <cstdio>
#include <string>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: torv-command <data-dir> <command> ['<json args>']\n");
    return 2;
  }
  torv::runtime::Runtime rt;
  torv::runtime::RecordingEventSink events;
  auto state =
      torv::app::open_app_state(argv[1], torv::app::read_config(torv::app::process_env(), nullptr), rt, events);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().display().c_str());
    return 1;
  }
  auto reply = torv::app::commands::invoke_sync(**state, argv[2], argc == 4 ? argv[3] : "{}", *state);
  // One command, then out: background pollers it started end with the tool.
  (*state)->iteration_pollers->stop_all();
  for (const auto& e : events.events()) std::fprintf(stderr, "event %s %s\n", e.name.c_str(), e.payload.c_str());
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  std::printf("%s\n", reply->c_str());
  return 0;
}
