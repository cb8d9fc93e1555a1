// torv-command: runs IPC commands in order against a data directory without the window.
//   torv-command [--linger <seconds>] <data-dir> <command> [<args>] [<command> [<args>]]...
// <args> is a JSON object, `@<file>` (the object read from that file) or `-` (read from standard
// input), so arguments larger than a command line fit.
// Standard output carries only the answers, one JSON per line, so scripts can pipe it (`| jq`):
// log lines (TORV_LOG sets the level, `off` silences them), the first error text (which ends the
// run, exit 1) and, at the end, the events go to standard error. With --linger the process stays
// alive that long afterwards (a game or connection a command started keeps running). Outside
// hosts come from the same TORV_..._URL variables as the launcher, and a URL a command opens
// (the browser sign-in) goes to the program BROWSER names, as in the window.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"
#include "app/src/shell/open_url.hpp"
#include "app/src/startup.hpp"
#include "app/src/wiring/open_state.hpp"
#include "app/src/wiring/party_realtime.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: torv-command [--linger <seconds>] <data-dir> <command> ['<json args>' | @<file> | -] "
               "[<command> [<args>]]...\n");
  return 2;
}

bool is_arguments(const std::string& arg) { return arg.starts_with("{") || arg.starts_with("@") || arg == "-"; }

// The JSON text an argument stands for: itself, a file's content or standard input's.
std::optional<std::string> arguments_text(const std::string& arg) {
  if (arg == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  if (!arg.starts_with("@")) return arg;
  std::ifstream in(arg.substr(1), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", arg.substr(1).c_str());
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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
  // (name, JSON) pairs: an argument that opens a JSON object, names a file or is "-" belongs to
  // the command before it. Standard input is read once.
  std::vector<std::pair<std::string, std::string>> calls;
  bool stdin_taken = false;
  for (std::size_t i = 1; i < args.size();) {
    if (is_arguments(args[i])) return usage();
    std::string name = args[i++];
    std::string json = "{}";
    if (i < args.size() && is_arguments(args[i])) {
      if (args[i] == "-" && std::exchange(stdin_taken, true)) return usage();
      auto text = arguments_text(args[i++]);
      if (!text) return 1;
      json = std::move(*text);
    }
    calls.emplace_back(std::move(name), std::move(json));
  }
  if (!torv::app::install_logging(torv::app::process_env(), torv::app::LogStream::Stderr)) {
    std::fprintf(stderr, "cannot set up logging\n");
    return 1;
  }

  torv::runtime::Runtime rt;
  torv::runtime::RecordingEventSink events;
  auto state =
      torv::app::open_app_state(data_dir, torv::app::read_config(torv::app::process_env(), nullptr), rt, events);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().display().c_str());
    return 1;
  }
  (*state)->open_url = [&rt](const std::string& url) { return torv::app::shell::open_url(rt, url); };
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
