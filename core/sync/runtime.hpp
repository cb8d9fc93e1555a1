#pragma once
// What world sync keeps while the program runs.

#include <memory>

#include "core/runtime/keyed_mutex.hpp"

namespace torv::sync {

struct SyncRuntime {
  // One lock per world id: a push or pull of a world, and the lease and pull before a launch,
  // never overlap another transfer of the same world.
  std::shared_ptr<runtime::KeyedMutexes> world_locks = std::make_shared<runtime::KeyedMutexes>();
};

}  // namespace torv::sync
