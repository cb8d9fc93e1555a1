#pragma once
// Replacing a whole folder so that the program may be killed at any moment without losing the
// folder: the new content is built in a staging folder beside the target and flushed, then two
// renames swap it in while the old folder waits under a stash name until the new one stands.
// The names carry the process instance that made them (core/os/leftovers.hpp), so what a
// killed swap left is told apart from a swap that another process (the window and torv-command
// may share a data folder) is running now:
//   "<parent>/<staging prefix><owner>.<key>"           the swap had not committed: deleted;
//   "<parent>/<stash prefix><owner>.<key>.<target>"    the old <target>: put back when <target>
//                                                      is missing; deleted when <target> stands
//                                                      and the staging folder is gone (the swap
//                                                      had committed).
//   "<parent>/<kept prefix><owner>.<key>.<target>"     the old <target> of a swap that keeps it
//                                                      (both copies kept): put back when <target>
//                                                      is missing; once the swap had committed it
//                                                      becomes a folder of its own, never deleted.
// A key never holds a "." or a "/", so a name reads back one way whatever the target's name.
// Names that begin with a staging name (a download kept beside the staging folder) go with it.
// Names of the older form "<prefix><pid>-<key>[-<target>]" (and older ones without a pid) are
// still read, their key and target split as the caller's StashTarget says.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace torv::os {

// The name prefixes of one kind of swap, e.g. ".pull-staging-" and ".pull-stash-".
struct SwapNames {
  std::string_view staging_prefix;
  std::string_view stash_prefix;
  // The stash of a swap that keeps the old folder; empty for a kind that never keeps one.
  std::string_view kept_prefix = {};
};

// The name an old folder kept beside the new one takes in `parent` (`target` is the name both
// had); none: not now (the old folder stays under its stash name and a later sweep asks again).
using KeptName =
    std::function<std::optional<std::string>(const std::filesystem::path& parent, std::string_view target)>;

// What becomes of the old folder in a swap that keeps it.
struct KeepOld {
  KeptName name;
  // Told where the old folder is once the swap is done: under the name `name` gave, or under its
  // stash name when it could not be named now.
  std::function<void(const std::filesystem::path& kept)> kept;
};

// Writes out what a folder holds: with `whole_file_system` everything of its file system (one
// syncfs for a folder just unpacked), else the folder's own entries (fsync). 0 or the errno of the
// open or flush that failed.
int flush_folder(const std::filesystem::path& folder, bool whole_file_system);
using FlushFolder = std::function<int(const std::filesystem::path& folder, bool whole_file_system)>;

struct FolderSwap {
  std::filesystem::path target;
  std::filesystem::path staging;
  std::filesystem::path stash;
  // The flush the swap uses; flush_folder when empty (tests put a failing one here).
  FlushFolder flush;
  // Set by plan_keeping_swap: the old folder is kept rather than deleted.
  KeepOld keep_old;
};

// The staging and stash names of this process instance for replacing `target`; `key` (no "."
// and no "/") tells swaps of the same kind in one folder apart.
FolderSwap plan_folder_swap(const std::filesystem::path& target, const SwapNames& names, std::string_view key);

// The same for a swap that keeps the old folder as a folder of its own once the new one stands
// (`names.kept_prefix` must not be empty). Until then the old folder waits under a kept stash
// name, so a kill at any moment leaves the old folder in its place or both folders whole.
FolderSwap plan_keeping_swap(const std::filesystem::path& target, const SwapNames& names, std::string_view key,
                             KeepOld keep);

// Gives a kept old folder the name `kept_name` picks in its parent (a name taken meanwhile is
// picked again); answers where the folder is now (`stash` itself when it could not be named).
std::filesystem::path name_kept_folder(const std::filesystem::path& stash, std::string_view target,
                                       const KeptName& kept_name);

// Deletes the staging folder of `swap` with what is in it, when there is one.
void discard_staging(const FolderSwap& swap);

// Puts the filled staging folder in place of the target: flushes it, moves the target (when there
// is one) to the stash, the staging folder to the target, flushes the parent folder, calls
// `committed` (when given) and deletes the stash (or, for a keeping swap, names it). When a flush
// or a rename fails, the target is as it was, the staging folder is deleted and the errno
// returned; `committed` is not called then. One exception: when the parent's flush fails and the
// new folder cannot be moved back out, the new folder stands, so the swap has committed and ends
// as one that succeeded.
std::expected<void, int> swap_in_staged_folder(const FolderSwap& swap, const std::function<void()>& committed = {});

// Builds the new folder through `fill(staging)` and swaps it in for the target. A staging folder
// of the same name is deleted first; when `fill` fails what it left is deleted too and its error
// returned, the target as it was. A failed swap returns `swap_failed(errno)`. `committed`, when
// given, runs once the new folder stands and before the old one is deleted (what records the new
// folder is then never a step behind it); its failure is returned, the new folder kept.
template <class Fill, class SwapFailed, class Committed = std::nullptr_t>
auto fill_and_swap(const FolderSwap& swap, Fill&& fill, SwapFailed&& swap_failed, Committed&& committed = nullptr)
    -> decltype(fill(swap.staging)) {
  discard_staging(swap);
  if (auto filled = fill(swap.staging); !filled) {
    discard_staging(swap);
    return filled;
  }
  decltype(fill(swap.staging)) recorded{};
  std::function<void()> on_commit;
  if constexpr (!std::is_same_v<std::decay_t<Committed>, std::nullptr_t>) on_commit = [&] { recorded = committed(); };
  if (auto swapped = swap_in_staged_folder(swap, on_commit); !swapped)
    return std::unexpected(swap_failed(swapped.error()));
  return recorded;
}

// Where the stashes of one parent folder go back to.
class StashTarget {
 public:
  // Stashes whose key is one of `keys`, back to the target their name carries (in an older name
  // "<key>-<target>", the longest key that fits wins).
  static StashTarget by_keys(std::vector<std::string> keys);
  // Every stash back to `name` (one target per parent folder).
  static StashTarget named(std::string name);
  // Every stash of the current form back to the target its name carries; one of an older name
  // "<key>-<target>" when its key is one of `older_keys` (the longest that fits).
  static StashTarget any_key(std::vector<std::string> older_keys = {});

  // The target of a stash of `key` whose name carries `target`; none when it is not the caller's.
  std::optional<std::string> of(std::string_view key, std::string_view target) const;
  // The key and the target of an older stash name's "<key>-<target>".
  std::optional<std::pair<std::string, std::string>> of_older(std::string_view rest) const;
  // Whether swaps of `key` are the caller's (their staging folders too).
  bool covers(std::string_view key) const;

 private:
  std::vector<std::string> keys_;
  std::optional<std::string> name_;
  bool any_key_ = false;
};

StashTarget stash_target_by_keys(std::vector<std::string> keys);
StashTarget stash_target_named(std::string name);

struct SwapRecovery {
  std::size_t staging_removed = 0;
  std::size_t stashes_restored = 0;
  // Stashes of swaps that had committed, deleted.
  std::size_t stashes_dropped = 0;
  // Kept stashes of swaps that had committed, named as folders of their own.
  std::size_t stashes_kept = 0;
};

// Clears up after the caller's swaps of one kind in `parent` (those of the keys `target_of`
// covers) whose process instance is gone: their staging folders are deleted, their stashes go
// back to missing targets, and the stashes of swaps that had committed are deleted, or named with
// `kept_name` when they were kept (without it they stay as they are). A staging folder is kept
// while a stash of its swap stands that did not go back: a stash whose target stands beside its
// own staging folder (not a state a kill leaves: something else made the target) is left with
// that staging folder, so nothing is lost on a guess. Failures are passed over (the next call
// retries).
SwapRecovery recover_folder_swaps(const std::filesystem::path& parent, const SwapNames& names,
                                  const StashTarget& target_of, const KeptName& kept_name = {});

// recover_folder_swaps in `<folder>/<each subfolder>/<below>` (`below` empty: the subfolder
// itself), for swaps whose parents are found by walking rather than listed anywhere. Returns the
// staging folders removed plus the stashes restored or dropped.
std::size_t recover_folder_swaps_in_each(const std::filesystem::path& folder, const std::filesystem::path& below,
                                         const SwapNames& names, const StashTarget& target_of);

// Whether `name` is a staging or stash name of this kind (such folders are never the user's own
// folders; a kept stash becomes one only under the name it is given).
bool is_swap_name(std::string_view name, const SwapNames& names);

}  // namespace torv::os
