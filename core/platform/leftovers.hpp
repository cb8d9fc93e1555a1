#pragma once
// What a process killed midway leaves behind: temporary names that carry the process id, so a
// later process tells them from those of a process that still runs (the window and torv-command
// may share a data folder) and removes only the former.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace torv::platform {

// Whether the process `pid` runs (one of another user counts as running).
bool process_running(pid_t pid);

// Who left a temporary name: a process id, 0 for a name of an older form that carries none
// (taken as left by a process long gone), none for a name that is not a temporary one.
using TempOwner = std::function<std::optional<pid_t>(std::string_view name)>;

// The number in "<digits><stop>..." at the start of `text`, when there is one.
std::optional<pid_t> leading_pid(std::string_view text, char stop);

// Removes the plain files of `folder` that `owner_of` attributes to a process that no longer
// runs. Those of this process and of other live processes (which may be writing them now) stay.
// Returns how many were removed.
std::size_t remove_files_of_dead_owners(const std::filesystem::path& folder, const TempOwner& owner_of);

}  // namespace torv::platform
