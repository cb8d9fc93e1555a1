/*
 * Swaps a prepared folder in for an existing one by renames, and repairs what interrupted swaps
 * left behind. The only state shared between the two halves is the names on disk: plan_folder_swap
 * writes process id, key and target into them, and recover_folder_swaps reads them back through
 * owned and the caller's StashTarget. A change to the name format must therefore be made on both
 * sides. Cleaning and flushing are best effort, and only the two renames of a swap report an
 * error.
 */
#include "core/platform/folder_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/leftovers.hpp"

namespace torv::platform {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so a dangling symlink counts as present. Any lstat error reads as
// absent.
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Failures are dropped; a caller that must know looks again with present, as the recovery does for
// its count.
void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Flushing a folder makes the renames inside it durable. A folder that cannot be opened is
// skipped, and the flush's own result is ignored.
void sync_folder(const fs::path& folder, bool whole_file_system) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // One syncfs writes out every file just unpacked; an fsync per file would cost a flush each.
  if (whole_file_system) {
    ::syncfs(fd);
  } else {
    ::fsync(fd);
  }
  ::close(fd);
}

// The owner of a name "<prefix><pid>-<rest>" and its rest; owner 0 and the whole text behind
// the prefix for a name without a process id.
struct Owned {
  pid_t owner = 0;
  // Points into the name passed to owned, so it is valid only as long as that string lives.
  std::string_view rest;
};

// With the prefix ".pull-stash-", ".pull-stash-412-k-world" gives owner 412 and rest "k-world",
// while ".pull-stash-k-world" gives owner 0 and rest "k-world". A name that is just the prefix
// gives none.
std::optional<Owned> owned(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (auto pid = leading_pid(name, '-')) return Owned{*pid, name.substr(name.find('-') + 1)};
  return Owned{0, name};
}

// This process's own id never counts as gone, so recovery leaves a swap running here alone. Owner
// 0 does, because process_running refuses ids below 1.
bool gone(pid_t owner) { return owner != ::getpid() && !process_running(owner); }

bool restore_stash(const fs::path& stash, const fs::path& target) {
  // A rename cannot replace a folder that has content, so the target must go first. If it cannot
  // be removed, the rename fails and the stash stays for a later call.
  if (present(target)) remove_tree_quietly(target);
  if (::rename(stash.c_str(), target.c_str()) != 0) return false;
  sync_folder(target.parent_path(), false);
  return true;
}

}  // namespace

// Both names lie in the target's own parent, because a rename works only within one file system.
// For target "world", key "k" and process 412 the stash name ends in "412-k-world", which is how
// recovery learns where it belongs.
FolderSwap plan_folder_swap(const fs::path& target, const SwapNames& names, std::string_view key) {
  const fs::path parent = target.parent_path();
  const pid_t pid = ::getpid();
  return FolderSwap{target, parent / fmt::format("{}{}-{}", names.staging_prefix, pid, key),
                    parent / fmt::format("{}{}-{}-{}", names.stash_prefix, pid, key, target.filename().string())};
}

void discard_staging(const FolderSwap& swap) {
  if (present(swap.staging)) remove_tree_quietly(swap.staging);
}

std::expected<void, int> swap_in_staged_folder(const FolderSwap& swap) {
  // The content must be on disk before any rename, or a power loss could leave the target's name
  // on a folder with missing data.
  sync_folder(swap.staging, true);
  // Remembered now, because after the first rename the target is absent in either case.
  const bool had_target = present(swap.target);
  if (had_target && ::rename(swap.target.c_str(), swap.stash.c_str()) != 0) {
    // Saved at once, since the removal makes system calls that may overwrite errno.
    const int err = errno;
    remove_tree_quietly(swap.staging);
    return std::unexpected(err);
  }
  if (::rename(swap.staging.c_str(), swap.target.c_str()) != 0) {
    const int err = errno;
    // Puts the old folder back. Should this fail too, the stash remains under its name for the
    // recovery to find.
    if (had_target) (void)::rename(swap.stash.c_str(), swap.target.c_str());
    remove_tree_quietly(swap.staging);
    return std::unexpected(err);
  }
  // The renames are made durable before the old folder is deleted, so one complete copy is on disk
  // throughout.
  sync_folder(swap.target.parent_path(), false);
  if (had_target) {
    // Under the staging name (free again) the old folder is deleted: a kill in the middle of the
    // deletion leaves a staging folder, which is always deleted, never a partial stash, which
    // would be put back.
    if (::rename(swap.stash.c_str(), swap.staging.c_str()) == 0) {
      remove_tree_quietly(swap.staging);
    } else {
      remove_tree_quietly(swap.stash);
    }
  }
  return {};
}

SwapRecovery recover_folder_swaps(const fs::path& parent, const SwapNames& names, const StashTarget& target_of) {
  SwapRecovery done;
  // Paths are collected first and changed after the walk, because altering a folder during its
  // iteration may skip or repeat entries.
  std::vector<fs::path> staging;
  std::vector<std::pair<fs::path, std::string>> stashes;
  std::error_code ec;
  // A missing or unreadable parent ends the loop at once and yields zero counts.
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto s = owned(name, names.staging_prefix)) {
      if (gone(s->owner)) staging.push_back(it->path());
      continue;
    }
    auto s = owned(name, names.stash_prefix);
    if (!s) continue;
    std::optional<std::string> target = target_of(s->rest);
    // "<digits>-" may also begin a key of a name without a process id.
    if (!target && s->owner != 0) {
      // An older name ending in "2024-world" first reads as owner 2024 with rest "world". If the
      // caller cannot place "world", the whole "2024-world" is tried, and key "2024" then gives
      // target "world" with no owner.
      s->owner = 0;
      target = target_of(name.substr(names.stash_prefix.size()));
    }
    // The target is appended to the parent, so it must be one plain name that cannot lead out of
    // that folder.
    if (target && gone(s->owner) && !target->empty() && *target != "." && *target != ".." &&
        target->find('/') == std::string::npos)
      stashes.emplace_back(it->path(), std::move(*target));
  }
  for (const auto& p : staging) {
    remove_tree_quietly(p);
    if (!present(p)) ++done.staging_removed;
  }
  for (const auto& [stash, target] : stashes)
    if (restore_stash(stash, parent / target)) ++done.stashes_restored;
  return done;
}

StashTarget stash_target_by_keys(std::vector<std::string> keys) {
  return [keys = std::move(keys)](std::string_view rest) -> std::optional<std::string> {
    std::optional<std::string> best;
    std::size_t best_key = 0;
    // The rest must hold the key, a dash and at least one more character. With keys "a" and "a-b",
    // the rest "a-b-world" fits both, as "b-world" and as "world"; the longer key wins whatever
    // the order of the list.
    for (const auto& key : keys)
      if (rest.size() > key.size() + 1 && rest.starts_with(key) && rest[key.size()] == '-' &&
          (!best || key.size() > best_key)) {
        best = std::string(rest.substr(key.size() + 1));
        best_key = key.size();
      }
    return best;
  };
}

// Never answers none, so the second reading of a name in recover_folder_swaps does not come into
// play with it.
StashTarget stash_target_named(std::string name) {
  return [name = std::move(name)](std::string_view) { return std::optional<std::string>(name); };
}

std::size_t recover_folder_swaps_in_each(const fs::path& folder, const fs::path& below, const SwapNames& names,
                                         const StashTarget& target_of) {
  std::size_t done = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec so that one unreadable entry is skipped rather than ending the walk.
    // is_directory follows links, hence the extra symlink test.
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const fs::path parent = below.empty() ? it->path() : it->path() / below;
    const auto recovered = recover_folder_swaps(parent, names, target_of);
    done += recovered.staging_removed + recovered.stashes_restored;
  }
  return done;
}

// Looks at the prefix alone: names of running swaps, and a bare prefix that owned would refuse,
// count as well.
bool is_swap_name(std::string_view name, const SwapNames& names) {
  return name.starts_with(names.staging_prefix) || name.starts_with(names.stash_prefix);
}

}  // namespace torv::platform
