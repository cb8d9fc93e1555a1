#pragma once
// Locks that keep two pieces of work on one key apart (two pulls of one world, a push during a
// pull, two changes of one profile's mods folder), among the threads of this process and among
// processes: the window and torv-command may run side by side on one data folder, each with its
// own memory.
//
// A key's lock is a mutex of this process for the key, then an exclusive flock on the file
// "<folder>/<kind>.<key>.lock". The kernel drops a flock when its holder dies, so a killed
// process never leaves a key locked and nothing has to tell a stale lock from a live one. The
// files are never deleted: a waiter blocks on the file it opened, and once that file were
// unlinked a third process would create a new one of the same name and hold "the same" lock
// beside the first holder.
//
// Where the file system cannot lock (flock answers ENOLCK, EOPNOTSUPP, ENOSYS or EINVAL: NFS
// without a lock daemon, for one), the mutex is the only exclusion: threads of this process still
// take turns, two processes no longer exclude each other, and one warning per lock folder says so.
// The work goes on, as it did before keys were locked across processes.
//
// Whoever holds a key's lock never waits for another key's: two processes that each held one
// and waited for the other's would wait for ever, and neither can see the other's order.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/os/fd.hpp"
#include "core/os/file_lock.hpp"

namespace torv::os {

// A held key; released when it goes (the file lock first, then the mutex).
class KeyLock {
 public:
  KeyLock() = default;
  KeyLock(KeyLock&& other) noexcept;
  KeyLock& operator=(KeyLock&& other) noexcept;
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  ~KeyLock() { release(); }

  bool held() const { return in_process_.owns_lock(); }
  // Whether other processes are kept out too (false where the file system cannot lock).
  bool across_processes() const { return fd_.valid(); }
  void release();

 private:
  friend class KeyLocks;
  KeyLock(std::unique_lock<std::mutex> in_process, Fd fd) : in_process_(std::move(in_process)), fd_(std::move(fd)) {}

  std::unique_lock<std::mutex> in_process_;
  Fd fd_;
};

// The keys of one kind of work, with their files in one folder.
class KeyLocks {
 public:
  // `kind` is a word of ours ("world", "java"); the keys may come from anywhere.
  KeyLocks(std::filesystem::path folder, std::string kind) : folder_(std::move(folder)), kind_(std::move(kind)) {}

  // Waits until no other thread of this process and no other process holds `key`, on the
  // caller's thread (a wait on another process is logged once). Fails when the lock file cannot
  // be made or locked for another reason than a file system that cannot lock ("Lock <file>:
  // <system message>").
  Result<KeyLock> lock(std::string_view key) const;

  // The key's file: "<kind>.<key>.lock", the key as id_for_file_name writes it.
  std::filesystem::path file_of(std::string_view key) const;

 private:
  std::filesystem::path folder_;
  std::string kind_;
};

}  // namespace torv::os
