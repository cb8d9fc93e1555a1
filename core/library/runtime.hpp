#pragma once
// What the mod library's iterations keep while the program runs.

#include <memory>

#include "core/library/pollers.hpp"

namespace torv::library {

struct IterationRuntime {
  // Iteration ids with a status poller running.
  std::shared_ptr<PollerRegistry> pollers = std::make_shared<PollerRegistry>();
};

}  // namespace torv::library
