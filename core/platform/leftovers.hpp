#pragma once
// What a process killed midway leaves behind: temporary names that carry their maker, so a later
// process tells them from those of a process that still runs (the window and torv-command may
// share a data folder) and removes only the former.
//
// A maker is a process instance, not a bare process id: pids are reused after a reboot, and a
// sandbox with its own pid namespace gives the program the same small pid on every start. A name
// carries "<pid>-<start>-<boot>": the pid, the process's start time (field 22 of
// /proc/<pid>/stat, clock ticks since boot) and the first 8 hex digits of the kernel's boot id.
// The pid comes first so that an older build, which reads only a leading pid, still leaves the
// name of a running process alone. Names of the older forms carry the pid alone, or nothing.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace torv::platform {

// Whether the process `pid` runs (one of another user counts as running).
bool process_running(pid_t pid);

// The start time of process `pid` (field 22 of /proc/<pid>/stat), when it can be read.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// The maker of a temporary name.
struct Owner {
  // 0 for a name of an older form that carries no process id.
  pid_t pid = 0;
  // None for a name of the older form that carries the pid alone.
  std::optional<std::uint64_t> start;
  std::string boot;

  bool operator==(const Owner&) const = default;
};

// This process instance (read again in a forked child, whose pid and start differ).
Owner this_process();

// "<pid>-<start>-<boot>" of an owner that has a start time; the text this process puts into the
// names it makes is owner_tag(this_process()).
std::string owner_tag(const Owner& owner);
std::string own_owner_tag();

// The number in "<digits><stop>..." at the start of `text`, when there is one.
std::optional<pid_t> leading_pid(std::string_view text, char stop);

// The owner at the start of `text` and where it ends (the index of `stop`): "<pid>-<start>-<boot>"
// followed by `stop`, else (with `older_form`) "<pid>" followed by `stop`.
struct OwnerAt {
  Owner owner;
  std::size_t end = 0;
};
std::optional<OwnerAt> leading_owner(std::string_view text, char stop, bool older_form = true);

// A whole owner text: "<pid>-<start>-<boot>", else (with `older_form`) "<pid>".
std::optional<Owner> parse_owner(std::string_view text, bool older_form = true);

// "<stem>.<owner><suffix>" for this process: the shape of a temporary file named after what it
// stands for (a zip of a world, a download's part file).
std::string owned_file_name(std::string_view stem, std::string_view suffix);

// Reads a name "<prefix><stem>.<owner><suffix>" back. With `older_forms` also "<prefix><stem>.<pid>
// <suffix>" and, for a stem without a dot, "<prefix><stem><suffix>" (owner pid 0).
struct OwnedName {
  std::string_view stem;
  Owner owner;
};
std::optional<OwnedName> read_owned_file_name(std::string_view name, std::string_view prefix, std::string_view suffix,
                                              bool older_forms);

// Whether the process that made a name is gone: no pid; a pid alone (an older form) that is this
// process's (this process makes only names of the current form) or runs no more; an instance of
// another boot, or whose pid now runs a process of another start time, or none.
bool owner_gone(const Owner& owner);

// Who left a temporary name: its owner (pid 0 for a name of an older form that carries none,
// taken as left by a process long gone), none for a name that is not a temporary one.
using TempOwner = std::function<std::optional<Owner>(std::string_view name)>;

// Removes the plain files of `folder` that `owner_of` attributes to a process instance that is
// gone. Those of this process and of other live processes (which may be writing them now) stay.
// Returns how many were removed.
std::size_t remove_files_of_dead_owners(const std::filesystem::path& folder, const TempOwner& owner_of);

}  // namespace torv::platform
