#pragma once
// The maker of a temporary name: this process's identity, the owner text names carry, and the one
// rule that tells whether a name's maker still runs (the window and torv-command may share a data
// folder, so a later process must tell what a killed one left from what a running one writes).
//
// A maker is a process instance, not a bare process id: pids are reused after a reboot, and a
// sandbox with its own pid namespace gives the program the same small pid on every start. A name
// carries "<pid>-<start>-<boot>-<nonce>-<locks>": the pid, the process's start time (field 22 of
// its /proc stat, clock ticks since boot; 0 when the process's /proc is not of its own pid
// namespace), the first 8 hex digits of the kernel's boot id, 8 hex digits drawn at random at
// the process's start, and the id of the lock folder in which it holds its life lock
// (core/os/life_lock.hpp; "00000000" when it holds none).
//
// Whether the maker still runs is decided by one rule, in this order: a name of this process
// instance (its pid and nonce) is alive; a name whose maker holds its life lock in a lock folder
// this process knows is what that lock says (it answers across pid namespaces and across machines
// that share the folder, wherever flock works); only a name without a life lock goes by its pid,
// start time and boot. A name whose maker holds its life lock in a folder this process does not
// know (a process of another data folder) is left alone: a leftover kept one start longer is
// cheap, a live folder deleted is not. The pid comes first so that an older build, which reads
// only a leading pid, still leaves the name of a running process alone.
//
// Names of older builds ("<pid>-<start>-<boot>", a bare "<pid>", none) are read by one function,
// older_leading_owner, and only where a name does not read in today's form.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::os {

// Whether the process `pid` runs (one of another user counts as running).
bool process_running(pid_t pid);

// The start time of process `pid` (field 22 of /proc/<pid>/stat), when it can be read.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// The maker of a temporary name.
// The boot tag of a machine whose boot id cannot be read, and the lock folder id of a maker that
// holds no life lock.
inline constexpr std::string_view kUnknownBoot = "00000000";
inline constexpr std::string_view kNoLockFolder = "00000000";

struct Owner {
  // 0 for a name of an older form that carries no process id.
  pid_t pid = 0;
  // None for a name of the older form that carries the pid alone; 0 when not known.
  std::optional<std::uint64_t> start;
  std::string boot;
  // Empty in names of older builds, which end after the boot id.
  std::string nonce;
  std::string locks;

  bool operator==(const Owner&) const = default;
};

// This process instance (read again in a forked child, whose pid and start differ and which
// holds no life lock of its own).
Owner this_process();

// Makes the lock folder of a data folder known to this process, so that names whose makers hold
// their life lock there are judged by it. The first call of the process also takes this
// process's own life lock there (the window and torv-command do it once, at their start, for
// their data folder): the names made from then on carry that folder's id. That first call also
// deletes the life lock files of processes that are gone. Fails when the life lock cannot be
// taken (the names then carry no lock folder and are judged by pid and start time).
Result<void> use_lock_folder(const std::filesystem::path& folder);

// "<pid>-<start>-<boot>-<nonce>-<locks>" ("<pid>-<start>-<boot>" for an owner of an older name
// without a nonce); the text this process puts into the names it makes is
// owner_tag(this_process()).
std::string owner_tag(const Owner& owner);
std::string own_owner_tag();

// The owner of today's form at the start of `text`, followed by `stop`, and where it ends (the
// index of `stop`). Its fields after the pid and the start have fixed lengths, so `stop` may be "-".
struct OwnerAt {
  Owner owner;
  std::size_t end = 0;
};
std::optional<OwnerAt> leading_owner(std::string_view text, char stop);

// A whole owner text of today's form.
std::optional<Owner> parse_owner(std::string_view text);

// The one reader of the owners older builds wrote at the start of a name, followed by `stop`:
// "<pid>-<start>-<boot>" or a bare "<pid>". Asked only of a name that does not read in today's form.
std::optional<OwnerAt> older_leading_owner(std::string_view text, char stop);

// Whether the process that made a name is gone, by the rule above: never this process instance;
// then its life lock when it holds one (held: it runs; free or deleted: gone; its folder unknown
// or its file unreadable: it counts as running); without one, gone when there is no pid, when it
// is of another boot (a boot id that could not be read tells nothing), when a pid alone or with
// an unknown start time is this process's or runs no more, and when its pid is this process's
// with another start time or now runs a process of another start time, or none.
bool owner_gone(const Owner& owner);

}  // namespace torv::os
