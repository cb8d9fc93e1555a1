#pragma once
// What mod test runs keep while the program runs.

#include <memory>

#include "core/run/console.hpp"
#include "core/runtime/keyed_mutex.hpp"

namespace torv::testrun {

struct TestRunRuntime {
  // Console input of running test servers by instance id.
  std::shared_ptr<run::ServerConsoles> consoles = std::make_shared<run::ServerConsoles>();
  // Mod JAR work of one instance (installs, server copies, applied iterations) holds that
  // instance's lock.
  std::shared_ptr<runtime::KeyedMutexes> artifact_locks = std::make_shared<runtime::KeyedMutexes>();
};

}  // namespace torv::testrun
