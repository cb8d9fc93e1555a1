#pragma once
// The handles world sync works with, taken from the application state by its callers.

#include <filesystem>

#include "core/os/folder_swap.hpp"
#include "core/os/key_lock.hpp"
#include "core/platform_client/client.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"

namespace torv::sync {

// The world locks of a data folder.
inline os::KeyLocks world_locks(const std::filesystem::path& data_dir) {
  return os::KeyLocks(os::lock_folder(data_dir), "world");
}

struct SyncServices {
  state::Database& db;
  platform_client::PlatformContext platform;
  runtime::EventSink& events;
  const runtime::Clock& clock;
  // Where the temporary zips of push and pull go (<data>/tmp, private to the user).
  std::filesystem::path temp_dir;
  // One lock per world id, taken before the database lock and held by this process or another
  // on the same data folder (world_locks): two transfers of one world never share a temporary
  // zip or a stash, a push never packs a folder a pull is replacing, and a launch waits for its
  // world's push.
  os::KeyLocks world_locks;
  // Archive work runs on its blocking pool when there is one.
  runtime::Runtime* rt = nullptr;
  // The name a pull gives a copy it keeps beside the cloud's; conflict_folder_name when empty
  // (tests give one whose rename fails).
  os::KeptName kept_name = {};
  // The flush and the rename a pull's swap uses; the system's when empty (tests give failing ones).
  os::FlushFolder swap_flush = {};
  os::RenameEntry swap_rename = {};
};

}  // namespace torv::sync
