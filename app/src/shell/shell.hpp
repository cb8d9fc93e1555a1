#pragma once
// The window: single instance, the embedded page, the bridge and the set-up step. Only the
// `torv` executable links this (GTK and WebKit stay out of the library the tests link).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/app_state.hpp"
#include "core/error.hpp"

namespace torv::app::shell {

// What the set-up step starts after the deep links, in this order. Start-up fills them;
// an empty hook is skipped.
struct SetupHooks {
  bool api_enabled = true;
  std::function<void()> start_local_api;  // runs the local HTTP API task
  std::function<void()> start_analytics;  // the analytics task
  std::function<void()> start_presence;   // the chat-status presence worker
};

enum class ShellOutcome {
  Closed,     // the window ran and was closed
  Forwarded,  // another copy runs; this start was handed to it
};

// Settles how the window will paint (through the GPU when one answers, else on the CPU) and readies
// the toolkit and the web engine for it. Called first in main, while the program has one thread: it
// may set variables of the program's own environment.
void prepare_painting();

// Tells the person why the program cannot go on: a modal error dialog whose headline is `step`
// and whose text is `detail`, shown until it is closed. Without a display it returns at once.
void show_start_failure(std::string_view step, std::string_view detail);

// Runs the launcher's window until it closes. `argv` is the program's argument list.
Result<ShellOutcome> run_shell(std::shared_ptr<AppState> state, const std::vector<std::string>& argv, SetupHooks hooks);

}  // namespace torv::app::shell
