#pragma once
// What mod test runs keep while the program runs.

#include <memory>

#include "core/run/console.hpp"

namespace torv::testrun {

struct TestRunRuntime {
  // Console input of running test servers by instance id.
  std::shared_ptr<run::ServerConsoles> consoles = std::make_shared<run::ServerConsoles>();
};

}  // namespace torv::testrun
