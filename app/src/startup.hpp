#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/shell/shell.hpp"

namespace torv::app {

// Runs the window (shell::run_shell in the product). Passed in by the entry point so the
// library that tests link stays free of GTK.
using ShellRunner = std::function<Result<shell::ShellOutcome>(std::shared_ptr<AppState>,
                                                              const std::vector<std::string>&, shell::SetupHooks)>;

// The arguments of the program started again after an update: the original ones less any deep
// link (the run that received a link has handled it).
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv);

enum class LogStream { Stdout, Stderr };
// The process's log: the level from TORV_LOG (default info), plain lines with NO_COLOR. The
// launcher logs on standard output; tools whose standard output carries answers log on
// standard error. False when the logger cannot be made.
bool install_logging(const EnvLookup& env, LogStream stream = LogStream::Stdout);

// Tells the person at the desktop why the program ends before (or instead of) its window: the
// step that failed and its error in plain words. The window's message dialog in the product;
// returns once the person has closed it (at once where nothing can be shown).
using StartFailureNotice = std::function<void(std::string_view step, std::string_view detail)>;

// The process entry: runs start-up in its fixed order and then the window until it closes.
// Returns the process exit status. A step before the window that stops the program goes to
// standard error and, through `notice`, to the person.
int run_main(int argc, char** argv, const ShellRunner& run_shell, StartFailureNotice notice = {});

}  // namespace torv::app
