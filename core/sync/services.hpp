#pragma once
// The handles world sync works with, taken from the application state by its callers.

#include <filesystem>

#include "core/platform_client/client.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/keyed_mutex.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"

namespace torv::sync {

struct SyncServices {
  state::Database& db;
  platform_client::PlatformContext platform;
  runtime::EventSink& events;
  const runtime::Clock& clock;
  // Where the temporary zips of push and pull go (<data>/tmp, private to the user).
  std::filesystem::path temp_dir;
  // One lock per world id, taken before the database lock: two transfers of one world never
  // share a temporary zip, and a launch waits for its world's push.
  runtime::KeyedMutexes& world_locks;
  // Archive work runs on its blocking pool when there is one.
  runtime::Runtime* rt = nullptr;
};

}  // namespace torv::sync
