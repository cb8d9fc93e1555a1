#pragma once
// Process ids for tests of what killed processes leave behind.

#include <sys/wait.h>
#include <unistd.h>

namespace torv::testing {

// The id of a process that has ended: a child started and reaped here, so that names carrying
// it read as left by a process that was killed.
inline pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace torv::testing
