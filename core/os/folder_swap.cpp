#include "core/os/folder_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "core/os/leftovers.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

int flush(const FolderSwap& swap, const fs::path& folder, bool whole_file_system) {
  return swap.flush ? swap.flush(folder, whole_file_system) : flush_folder(folder, whole_file_system);
}

bool placeable(std::string_view target) {
  return !target.empty() && target != "." && target != ".." && target.find('/') == std::string_view::npos;
}

// What a swap of a gone process instance left, as its name tells.
struct Stash {
  fs::path path;
  std::string target;
  // The name the staging folder of the same swap had.
  std::string staging_name;
};

// The owner of a staging name "<prefix><owner>.<key>" (older: "<prefix><pid>-<key>", older
// still "<prefix><key>", owner 0), when its key is one of the caller's. What follows the key
// after a "." (an archive kept beside its staging folder) goes with the key.
std::optional<Owner> staging_owner(std::string_view name, std::string_view prefix, const StashTarget& target_of) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto key_of = [](std::string_view rest) { return rest.substr(0, rest.find('.')); };
  if (auto at = leading_owner(name, '.', false)) {
    if (!target_of.covers(key_of(name.substr(at->end + 1)))) return std::nullopt;
    return at->owner;
  }
  if (auto pid = leading_pid(name, '-'); pid && target_of.covers(key_of(name.substr(name.find('-') + 1))))
    return Owner{*pid, std::nullopt, {}, {}, {}};
  // "<digits>-" may also begin a key of a name without a process id.
  if (target_of.covers(key_of(name))) return Owner{};
  return std::nullopt;
}

// Whether a stash of the swap whose staging name is `staging` stands among `stashes` (the names
// behind the stash or kept prefix): "<owner>.<key>.<target>" for "<owner>.<key>", "<pid>-<key>-<target>"
// for "<pid>-<key>". An older name whose key begins like another's counts too: such a staging
// folder then waits for the next recovery rather than going on a guess.
bool stash_stands_for(std::string_view staging, const SwapNames& names, const std::vector<std::string>& stashes) {
  staging.remove_prefix(names.staging_prefix.size());
  return std::any_of(stashes.begin(), stashes.end(), [&](const std::string& stash) {
    return stash.size() > staging.size() + 1 && stash.starts_with(staging) &&
           (stash[staging.size()] == '.' || stash[staging.size()] == '-');
  });
}

struct ReadStash {
  Owner owner;
  Stash stash;
};

// A stash name of the current form: "<owner>.<key>.<target>" behind the prefix.
std::optional<ReadStash> current_stash(std::string_view rest, const SwapNames& names, const StashTarget& target_of) {
  auto at = leading_owner(rest, '.', false);
  if (!at) return std::nullopt;
  const std::string_view owner_text = rest.substr(0, at->end);
  rest.remove_prefix(at->end + 1);
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view key = rest.substr(0, dot);
  auto target = target_of.of(key, rest.substr(dot + 1));
  if (!target) return std::nullopt;
  return ReadStash{at->owner, {{}, std::move(*target), fmt::format("{}{}.{}", names.staging_prefix, owner_text, key)}};
}

// A stash name of an older form: "<pid>-<key>-<target>", or "<key>-<target>" without a pid.
std::optional<ReadStash> older_stash(std::string_view rest, const SwapNames& names, const StashTarget& target_of) {
  if (auto pid = leading_pid(rest, '-')) {
    // "<digits>-" may also begin a key of a name without a process id: tried below.
    if (auto split = target_of.of_older(rest.substr(rest.find('-') + 1)))
      return ReadStash{
          Owner{*pid, std::nullopt, {}},
          {{}, std::move(split->second), fmt::format("{}{}-{}", names.staging_prefix, *pid, split->first)}};
  }
  if (auto split = target_of.of_older(rest))
    return ReadStash{Owner{}, {{}, std::move(split->second), fmt::format("{}{}", names.staging_prefix, split->first)}};
  return std::nullopt;
}

std::optional<ReadStash> read_stash(std::string_view name, const SwapNames& names, const StashTarget& target_of) {
  if (!name.starts_with(names.stash_prefix) || name.size() == names.stash_prefix.size()) return std::nullopt;
  name.remove_prefix(names.stash_prefix.size());
  auto read = current_stash(name, names, target_of);
  if (!read) read = older_stash(name, names, target_of);
  if (!read || !placeable(read->stash.target)) return std::nullopt;
  return read;
}

// Kept stashes exist only in the current form.
std::optional<ReadStash> read_kept_stash(std::string_view name, const SwapNames& names, const StashTarget& target_of) {
  if (names.kept_prefix.empty() || !name.starts_with(names.kept_prefix) || name.size() == names.kept_prefix.size())
    return std::nullopt;
  auto read = current_stash(name.substr(names.kept_prefix.size()), names, target_of);
  if (!read || !placeable(read->stash.target)) return std::nullopt;
  return read;
}

// rename(2) that never replaces what stands at `to` (an empty folder there would be replaced
// silently). Where the file system cannot promise it, a look first does almost as well.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (present(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Gives a kept stash the name `kept_name` picks; a name taken meanwhile is picked again. Answers
// the folder the old copy is in now (the stash itself when it could not be named).
fs::path name_kept_stash(const fs::path& stash, std::string_view target, const KeptName& kept_name) {
  const fs::path parent = stash.parent_path();
  for (int tries = 0; kept_name && tries < 8; ++tries) {
    const auto name = kept_name(parent, target);
    if (!name || !placeable(*name)) break;
    const int err = rename_no_replace(stash, parent / *name);
    if (err == 0) {
      (void)flush_folder(parent, false);
      return parent / *name;
    }
    if (err != EEXIST && err != ENOTEMPTY) break;
  }
  return stash;
}

bool restore_stash(const fs::path& stash, const fs::path& target) {
  if (::rename(stash.c_str(), target.c_str()) != 0) return false;
  (void)flush_folder(target.parent_path(), false);
  return true;
}

// Deletes a stash under its staging name (free, or the stash would not be dropped): a kill in the
// middle of the deletion leaves a staging folder, which is always deleted, never a partial stash,
// which could be put back.
bool drop_stash(const fs::path& stash, const fs::path& staging) {
  const fs::path& doomed = ::rename(stash.c_str(), staging.c_str()) == 0 ? staging : stash;
  remove_tree_quietly(doomed);
  return !present(doomed);
}

// Puts the old folder back after the new one had moved in: the new one goes back under the
// staging name (deleted by the caller), the stash to the target. Returns false when the new
// folder still stands under the target's name: the swap has then committed and goes on.
bool undo_commit(const FolderSwap& swap, bool had_target) {
  if (::rename(swap.target.c_str(), swap.staging.c_str()) != 0) return false;
  if (had_target && ::rename(swap.stash.c_str(), swap.target.c_str()) != 0) {
    // Neither folder under the target's name: the new one goes back rather than none.
    if (::rename(swap.staging.c_str(), swap.target.c_str()) == 0) return false;
    // Only the stash is left of the old folder; the next recovery puts it back.
  }
  (void)flush(swap, swap.target.parent_path(), false);
  return true;
}

}  // namespace

int flush_folder(const fs::path& folder, bool whole_file_system) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // One syncfs writes out every file just unpacked; an fsync per file would cost a flush each.
  // A write-back error (EIO, a full disk or quota met only now) shows here and nowhere else.
  const int flushed = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
  const int err = flushed != 0 ? errno : 0;
  ::close(fd);
  return err;
}

FolderSwap plan_folder_swap(const fs::path& target, const SwapNames& names, std::string_view key) {
  const fs::path parent = target.parent_path();
  const std::string owner = own_owner_tag();
  return FolderSwap{target,
                    parent / fmt::format("{}{}.{}", names.staging_prefix, owner, key),
                    parent / fmt::format("{}{}.{}.{}", names.stash_prefix, owner, key, target.filename().string()),
                    {}};
}

FolderSwap plan_keeping_swap(const fs::path& target, const SwapNames& names, std::string_view key, KeepOld keep) {
  FolderSwap swap = plan_folder_swap(target, names, key);
  swap.stash = target.parent_path() /
               fmt::format("{}{}.{}.{}", names.kept_prefix, own_owner_tag(), key, target.filename().string());
  swap.keep_old = std::move(keep);
  return swap;
}

fs::path name_kept_folder(const fs::path& stash, std::string_view target, const KeptName& kept_name) {
  return name_kept_stash(stash, target, kept_name);
}

void discard_staging(const FolderSwap& swap) {
  if (present(swap.staging)) remove_tree_quietly(swap.staging);
}

std::expected<void, int> swap_in_staged_folder(const FolderSwap& swap, const std::function<void()>& committed) {
  auto failed = [&](int err) {
    remove_tree_quietly(swap.staging);
    return std::unexpected(err);
  };
  if (int err = flush(swap, swap.staging, true)) return failed(err);
  const bool had_target = present(swap.target);
  if (had_target && ::rename(swap.target.c_str(), swap.stash.c_str()) != 0) return failed(errno);
  if (::rename(swap.staging.c_str(), swap.target.c_str()) != 0) {
    const int err = errno;
    if (had_target) (void)::rename(swap.stash.c_str(), swap.target.c_str());
    return failed(err);
  }
  // Until the parent folder is flushed the new name may not survive a crash: when that fails the
  // old folder goes back rather than being deleted. When the new folder cannot be moved out, it
  // is what stands: what records it is told and the old one goes, as after any commit (a swap
  // reported failed beside a new folder would leave its record a step behind).
  if (int err = flush(swap, swap.target.parent_path(), false); err != 0 && undo_commit(swap, had_target))
    return failed(err);
  if (committed) committed();
  if (!had_target) return {};
  if (!swap.keep_old.name) {
    (void)drop_stash(swap.stash, swap.staging);
    return {};
  }
  const fs::path kept = name_kept_stash(swap.stash, swap.target.filename().string(), swap.keep_old.name);
  if (swap.keep_old.kept) swap.keep_old.kept(kept);
  return {};
}

StashTarget StashTarget::by_keys(std::vector<std::string> keys) {
  StashTarget t;
  t.keys_ = std::move(keys);
  return t;
}

StashTarget StashTarget::named(std::string name) {
  StashTarget t;
  t.name_ = std::move(name);
  return t;
}

StashTarget StashTarget::any_key(std::vector<std::string> older_keys) {
  StashTarget t;
  t.keys_ = std::move(older_keys);
  t.any_key_ = true;
  return t;
}

std::optional<std::string> StashTarget::of(std::string_view key, std::string_view target) const {
  if (name_) return *name_;
  if (any_key_ || std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return std::string(target);
  return std::nullopt;
}

bool StashTarget::covers(std::string_view key) const {
  return name_ || any_key_ || std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

std::optional<std::pair<std::string, std::string>> StashTarget::of_older(std::string_view rest) const {
  if (name_) {
    // Older names were "<key>-<target>" too; the key is what stands before the known target.
    const std::string suffix = "-" + *name_;
    const std::string_view key = rest.ends_with(suffix) ? rest.substr(0, rest.size() - suffix.size()) : rest;
    return std::make_pair(std::string(key), *name_);
  }
  std::optional<std::pair<std::string, std::string>> best;
  for (const auto& key : keys_)
    if (rest.size() > key.size() + 1 && rest.starts_with(key) && rest[key.size()] == '-' &&
        (!best || key.size() > best->first.size()))
      best = std::make_pair(key, std::string(rest.substr(key.size() + 1)));
  return best;
}

StashTarget stash_target_by_keys(std::vector<std::string> keys) { return StashTarget::by_keys(std::move(keys)); }

StashTarget stash_target_named(std::string name) { return StashTarget::named(std::move(name)); }

SwapRecovery recover_folder_swaps(const fs::path& parent, const SwapNames& names, const StashTarget& target_of,
                                  const KeptName& kept_name) {
  SwapRecovery done;
  // What stands is read before anything is deleted: a stash whose staging folder is gone while
  // its target stands belongs to a swap that had committed.
  std::set<std::string> staging_standing;
  std::vector<std::string> stashes_standing;
  std::vector<fs::path> dead_staging;
  std::vector<std::pair<Stash, bool>> dead_stashes;  // with whether the old folder is to be kept
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(names.staging_prefix)) {
      staging_standing.insert(name);
      if (auto owner = staging_owner(name, names.staging_prefix, target_of); owner && owner_gone(*owner))
        dead_staging.push_back(it->path());
      continue;
    }
    const bool kept_form = !names.kept_prefix.empty() && name.starts_with(names.kept_prefix);
    if (!kept_form && !name.starts_with(names.stash_prefix)) continue;
    stashes_standing.push_back(name.substr((kept_form ? names.kept_prefix : names.stash_prefix).size()));
    const auto kept = kept_form ? read_kept_stash(name, names, target_of) : std::nullopt;
    auto read = kept_form ? kept : read_stash(name, names, target_of);
    if (read && owner_gone(read->owner)) {
      read->stash.path = it->path();
      dead_stashes.emplace_back(std::move(read->stash), kept.has_value());
    }
  }
  // A stash whose target stands beside its own staging folder is left as it is, with that folder.
  std::set<std::string> put_back;
  for (const auto& [stash, keep] : dead_stashes) {
    if (!present(parent / stash.target)) {
      if (restore_stash(stash.path, parent / stash.target)) {
        ++done.stashes_restored;
        put_back.insert(stash.staging_name);
      }
    } else if (staging_standing.contains(stash.staging_name)) {
      continue;
    } else if (keep) {
      // The swap had committed and both copies were to be kept: the old one is never deleted.
      if (name_kept_stash(stash.path, stash.target, kept_name) != stash.path) ++done.stashes_kept;
    } else if (drop_stash(stash.path, parent / stash.staging_name)) {
      ++done.stashes_dropped;
    }
  }
  // A staging folder goes unless a stash of its swap still stands: with it gone, the stash beside
  // a target would read as the old folder of a swap that had committed.
  for (const auto& p : dead_staging) {
    const std::string name = p.filename().string();
    if (!put_back.contains(name) && stash_stands_for(name, names, stashes_standing)) continue;
    remove_tree_quietly(p);
    if (!present(p)) ++done.staging_removed;
  }
  return done;
}

std::size_t recover_folder_swaps_in_each(const fs::path& folder, const fs::path& below, const SwapNames& names,
                                         const StashTarget& target_of) {
  std::size_t done = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const fs::path parent = below.empty() ? it->path() : it->path() / below;
    const auto recovered = recover_folder_swaps(parent, names, target_of);
    done += recovered.staging_removed + recovered.stashes_restored + recovered.stashes_dropped + recovered.stashes_kept;
  }
  return done;
}

bool is_swap_name(std::string_view name, const SwapNames& names) {
  return name.starts_with(names.staging_prefix) || name.starts_with(names.stash_prefix) ||
         (!names.kept_prefix.empty() && name.starts_with(names.kept_prefix));
}

}  // namespace torv::os
