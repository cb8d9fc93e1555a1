#pragma once
// A process's life lock: an exclusive flock, held from the start of the window or of
// torv-command until the process ends, on a file of its own in the data folder's lock folder
// ("<data>/locks/process.<owner>.lock"). The kernel drops the flock when the process dies,
// whatever namespace either process runs in, so whoever can open the file knows whether its
// maker still runs: the file is locked (it runs), free (it is gone for good), or missing (it is
// gone and a sweeper has already deleted its file).
//
// That last reading holds because a life lock file appears under its final name only once it is
// locked: it is made under a ".new" name, locked, then renamed. A free file under the final name
// therefore belongs to a process that is gone, and these are the only lock files ever deleted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::os {

// The life lock file of the process whose owner text is `owner_text`.
std::filesystem::path life_lock_file(const std::filesystem::path& folder, std::string_view owner_text);

// Takes the life lock of `owner_text` in `folder` (created 0700 when missing). The descriptor
// stays open, close-on-exec so that no game or server inherits it, until the process ends.
Result<void> take_life_lock(const std::filesystem::path& folder, std::string_view owner_text);

enum class LifeLockSays { Held, Gone, Unknown };

// What the life lock file of `owner_text` in `folder` says of its maker. A file found free is
// deleted. Unknown when the file exists but cannot be opened or locked.
LifeLockSays probe_life_lock(const std::filesystem::path& folder, std::string_view owner_text);

// Deletes the life lock files in `folder` that no process holds any more (and the ".new" files
// of processes killed while taking theirs). Returns how many went.
std::size_t remove_free_life_locks(const std::filesystem::path& folder);

}  // namespace torv::os
