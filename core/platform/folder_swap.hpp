#pragma once
// Replacing a whole folder so that the program may be killed at any moment without losing the
// folder: the new content is built in a staging folder beside the target and flushed, then two
// renames swap it in while the old folder waits under a stash name until the new one stands.
// The names carry the process id, so what a killed swap left is told apart from a swap that
// another process (the window and torv-command may share a data folder) is running now:
//   "<parent>/<staging prefix><pid>-<key>"           the swap had not begun: always deleted;
//   "<parent>/<stash prefix><pid>-<key>-<target>"    the swap did not finish: it goes back to
//                                                    <target>, replacing whatever stands there.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torv::platform {

// The two name prefixes of one kind of swap, e.g. ".pull-staging-" and ".pull-stash-".
struct SwapNames {
  std::string_view staging_prefix;
  std::string_view stash_prefix;
};

struct FolderSwap {
  std::filesystem::path target;
  std::filesystem::path staging;
  std::filesystem::path stash;
};

// The staging and stash names of this process for replacing `target`; `key` (no "/") tells
// swaps of the same kind in one folder apart.
FolderSwap plan_folder_swap(const std::filesystem::path& target, const SwapNames& names, std::string_view key);

// Deletes the staging folder of `swap` with what is in it, when there is one.
void discard_staging(const FolderSwap& swap);

// Puts the filled staging folder in place of the target: flushes it (one syncfs of its file
// system), moves the target (when there is one) to the stash, the staging folder to the target,
// flushes the parent folder and deletes the stash. When a rename fails the target is as it was,
// the staging folder is deleted and the errno returned.
std::expected<void, int> swap_in_staged_folder(const FolderSwap& swap);

// Builds the new folder through `fill(staging)` and swaps it in for the target. A staging folder
// of the same name is deleted first; when `fill` fails what it left is deleted too and its error
// returned, the target as it was. A failed swap returns `swap_failed(errno)`.
template <class Fill, class SwapFailed>
auto fill_and_swap(const FolderSwap& swap, Fill&& fill, SwapFailed&& swap_failed) -> decltype(fill(swap.staging)) {
  discard_staging(swap);
  if (auto filled = fill(swap.staging); !filled) {
    discard_staging(swap);
    return filled;
  }
  if (auto swapped = swap_in_staged_folder(swap); !swapped) return std::unexpected(swap_failed(swapped.error()));
  return {};
}

// The target's name of a stash, from the part of the stash's name behind its owner
// ("<key>-<target>"); none when the stash is not one the caller can place.
using StashTarget = std::function<std::optional<std::string>(std::string_view rest)>;

struct SwapRecovery {
  std::size_t staging_removed = 0;
  std::size_t stashes_restored = 0;
};

// Clears up after swaps of one kind in `parent` whose process is gone: their staging folders are
// deleted and their stashes go back to their targets. Names of an older form without a process
// id count as left by a process that is gone. Failures are passed over (the next call retries).
SwapRecovery recover_folder_swaps(const std::filesystem::path& parent, const SwapNames& names,
                                  const StashTarget& target_of);

// A StashTarget for stashes whose key is one of `keys` (the longest that fits wins).
StashTarget stash_target_by_keys(std::vector<std::string> keys);

// A StashTarget that sends every stash back to `name` (one target per parent folder).
StashTarget stash_target_named(std::string name);

// recover_folder_swaps in `<folder>/<each subfolder>/<below>` (`below` empty: the subfolder
// itself), for swaps whose parents are found by walking rather than listed anywhere. Returns the
// staging folders removed plus the stashes restored.
std::size_t recover_folder_swaps_in_each(const std::filesystem::path& folder, const std::filesystem::path& below,
                                         const SwapNames& names, const StashTarget& target_of);

// Whether `name` is a staging or stash name of this kind (such folders are never the user's).
bool is_swap_name(std::string_view name, const SwapNames& names);

}  // namespace torv::platform
