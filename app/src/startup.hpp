#pragma once

namespace torv::app {

// The process entry: runs start-up in its fixed order and then the window until it closes.
// Returns the process exit status.
int run_main(int argc, char** argv);

}  // namespace torv::app
