#pragma once
// What every flock of the program shares: the data folder's lock folder (where it is, how it is
// made, the id names carry for it), the one wait (with its
// retry after a signal), the one failure text, and the errors that mean the file system cannot
// lock at all (NFS without a lock daemon and the like), where the in-process lock is the only
// exclusion and work goes on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::os {

// Where the lock files of a data folder are: <data>/locks, made 0700 (the names in it tell of the
// user's processes).
std::filesystem::path lock_folder(const std::filesystem::path& data_dir);

// The window's own lock in the data folder: one running window per data folder.
inline constexpr std::string_view kInstanceLockFile = "instance.lock";

// Makes `folder` (0700) and its parents when missing; 0 or the errno.
int make_lock_folder(const std::filesystem::path& folder);

// The id a temporary name carries for the lock folder its maker holds its life lock in: eight
// hex digits from the folder's device and inode (a sandbox may see the data folder under another
// path, never as another inode). None when the folder cannot be read.
std::optional<std::string> lock_folder_id(const std::filesystem::path& folder);

// flock(2) on `fd`, tried again when a signal cut it short; 0 or the errno.
int flock_retrying(int fd, int operation);

// Whether a flock error says the file system cannot lock, rather than that the lock is held.
bool cannot_lock(int err);

// "Lock <file>: <system message>".
CoreError lock_failed(const std::filesystem::path& file, int err);

// The seam tests use to stand for a file system that cannot lock: every flock of the program
// goes through it. Null: flock(2) itself.
using FlockCall = int (*)(int fd, int operation);
void set_flock_call(FlockCall call);

}  // namespace torv::os
