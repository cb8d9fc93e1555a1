#include "core/os/folder_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "core/os/confine.hpp"
#include "core/os/fd.hpp"
#include "core/os/files.hpp"
#include "core/os/owner.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

// The room left for a key beside the owner and a prefix (kSwapPrefixRoom): every name of a swap
// fits in NAME_MAX.
constexpr std::size_t kKeyRoom = 160;

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !e.is_symlink(ec);
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

int flush(const FolderSwap& swap, const fs::path& folder, bool whole_file_system) {
  return swap.flush ? swap.flush(folder, whole_file_system) : flush_folder(folder, whole_file_system);
}

int step_rename(const FolderSwap& swap, const fs::path& from, const fs::path& to) {
  if (swap.rename) return swap.rename(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool placeable(std::string_view target) {
  return !target.empty() && target != "." && target != ".." && target.find('/') == std::string_view::npos;
}

std::string key_text(std::string_view key) { return fit_name_part(key, kKeyRoom); }

// The only entry of a stash folder: the old folder under its own name.
std::optional<std::string> stashed_name(const fs::path& stash) {
  std::optional<std::string> name;
  std::error_code ec;
  for (fs::directory_iterator it(stash, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (name) return std::nullopt;
    name = it->path().filename().string();
  }
  return name;
}

enum class Kind { Staging, Stash, Kept, Record };

// A name of a swap as it reads: whose, which key, and for a stash, where the old folder is.
struct SwapName {
  Kind kind = Kind::Staging;
  Owner owner;
  std::string key;
  // The name the staging folder of the same swap has.
  std::string staging_name;
  // A stash: the old folder, the target it goes back to, and the folder that holds it (empty
  // for an older name, where the stash is the old folder itself).
  fs::path old_folder;
  std::string target;
  fs::path holder;
  // The name itself, in the swap's parent folder.
  fs::path entry;
};

// "<owner>.<key>" of today, and what follows the key.
struct OwnerAndKey {
  OwnerAt at;
  std::string_view key;
  std::string_view rest;
};
std::optional<OwnerAndKey> owner_and_key(std::string_view text) {
  auto at = leading_owner(text, '.');
  if (!at) return std::nullopt;
  const std::string_view after = text.substr(at->end + 1);
  const auto dot = after.find('.');
  const std::string_view key = after.substr(0, dot);
  if (key.empty()) return std::nullopt;
  return OwnerAndKey{std::move(*at), key, dot == std::string_view::npos ? std::string_view{} : after.substr(dot)};
}

// The names older builds wrote: "<owner>.<key>.<target>" for a stash (the old folder itself, of
// today's owner or "<pid>-<start>-<boot>"), "<pid>-<key>[-<target>]", and "<key>[-<target>]"
// without a process id. Asked only of a name that does not read in today's form.
std::optional<SwapName> older_swap_name(const fs::directory_entry& entry, Kind kind, std::string_view rest,
                                        const SwapNames& names, const StashTarget& target_of) {
  SwapName read{kind, {}, {}, {}, kind == Kind::Staging ? fs::path() : entry.path(), {}, {}, entry.path()};
  auto at = leading_owner(rest, '.');
  if (!at) at = older_leading_owner(rest, '.');
  if (at && at->owner.start) {
    const std::string_view owner_text = rest.substr(0, at->end);
    const std::string_view after = rest.substr(at->end + 1);
    const auto dot = after.find('.');
    read.owner = at->owner;
    read.key = after.substr(0, dot);
    read.staging_name = fmt::format("{}{}.{}", names.staging_prefix, owner_text, read.key);
    if (kind == Kind::Staging) return target_of.covers(read.key) ? std::optional(read) : std::nullopt;
    if (dot == std::string_view::npos) return std::nullopt;
    auto target = target_of.of(read.key, after.substr(dot + 1));
    if (!target) return std::nullopt;
    read.target = std::move(*target);
    return read;
  }
  // A name that begins with an owner of today's form or one of "<pid>-<start>-<boot>" was read
  // above and is never one of the forms below (a world id may be a number, as a pid is); nor is a
  // kept stash, which older builds named only so.
  const auto key_of = [](std::string_view text) { return text.substr(0, text.find('.')); };
  if (auto pid = older_leading_owner(rest, '-'); pid && !pid->owner.start) {
    const std::string_view after = rest.substr(pid->end + 1);
    if (kind == Kind::Staging && target_of.covers(key_of(after))) {
      read.owner = pid->owner;
      read.staging_name = fmt::format("{}{}-{}", names.staging_prefix, pid->owner.pid, key_of(after));
      return read;
    }
    if (kind == Kind::Stash)
      if (auto split = target_of.of_older(after)) {
        read.owner = pid->owner;
        read.key = split->first;
        read.target = std::move(split->second);
        read.staging_name = fmt::format("{}{}-{}", names.staging_prefix, pid->owner.pid, read.key);
        return read;
      }
  }
  // "<digits>-" may also begin a key of a name without a process id.
  if (kind == Kind::Staging && target_of.covers(key_of(rest))) {
    read.staging_name = entry.path().filename().string();
    return read;
  }
  if (kind == Kind::Stash)
    if (auto split = target_of.of_older(rest)) {
      read.key = split->first;
      read.target = std::move(split->second);
      read.staging_name = fmt::format("{}{}", names.staging_prefix, read.key);
      return read;
    }
  return std::nullopt;
}

// What a name in a swap's parent folder is: a swap name of the caller's keys, today's or older.
std::optional<SwapName> read_swap_name(const fs::directory_entry& entry, const SwapNames& names,
                                       const StashTarget& target_of) {
  const std::string name = entry.path().filename().string();
  const std::pair<Kind, std::string_view> prefixes[] = {{Kind::Staging, names.staging_prefix},
                                                        {Kind::Stash, names.stash_prefix},
                                                        {Kind::Kept, names.kept_prefix},
                                                        {Kind::Record, names.record_prefix}};
  for (const auto& [kind, prefix] : prefixes) {
    if (prefix.empty() || !name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (auto today = owner_and_key(rest)) {
      SwapName read{kind,
                    today->at.owner,
                    std::string(today->key),
                    fmt::format("{}{}", names.staging_prefix, rest.substr(0, rest.size() - today->rest.size())),
                    {},
                    {},
                    {},
                    entry.path()};
      if (!target_of.covers(read.key)) return std::nullopt;
      // A staging name may have a download beside it ("<staging name>.zip").
      if (kind == Kind::Staging || (kind == Kind::Record && today->rest.empty())) return read;
      if (today->rest.empty() && is_folder(entry)) {
        read.holder = entry.path();
        if (auto inner = stashed_name(read.holder)) {
          auto target = target_of.of(read.key, *inner);
          if (!target || !placeable(*target)) return std::nullopt;
          read.old_folder = read.holder / *inner;
          read.target = std::move(*target);
        }
        return read;
      }
    }
    if (kind == Kind::Record || (kind != Kind::Staging && !is_folder(entry))) return std::nullopt;
    auto older = older_swap_name(entry, kind, rest, names, target_of);
    if (older && kind != Kind::Staging && !placeable(older->target)) return std::nullopt;
    return older;
  }
  return std::nullopt;
}

// The writer of a temporary of a record (write_file_atomically's, beside the record; a long record
// name shortened), read in today's form only, as in a folder that holds outside names.
std::optional<Owner> record_temp_owner(std::string_view name, const SwapNames& names) {
  if (names.record_prefix.empty()) return std::nullopt;
  auto temp = read_atomic_temp_name(name, false);
  if (!temp || !temp->stem.starts_with(names.record_prefix) ||
      !leading_owner(temp->stem.substr(names.record_prefix.size()), '.'))
    return std::nullopt;
  return std::move(temp->owner);
}

// rename(2) that never replaces what stands at `to` (an empty folder there would be replaced
// silently). Where the file system cannot promise it, a look first does almost as well.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (present(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Removes the emptied folder that held a stash (nothing when the stash was an older name).
void remove_holder(const fs::path& holder) {
  if (!holder.empty()) ::rmdir(holder.c_str());
}

// Gives the old folder of a kept stash the name `kept_name` picks; a name taken meanwhile is
// picked again. Answers the folder the old copy is in now (where it was when it could not be named).
fs::path name_kept_stash(const fs::path& old_folder, const fs::path& holder, std::string_view target,
                         const KeptName& kept_name) {
  const fs::path parent = holder.empty() ? old_folder.parent_path() : holder.parent_path();
  for (int tries = 0; kept_name && tries < 8; ++tries) {
    const auto name = kept_name(parent, target);
    if (!name || !placeable(*name)) break;
    const int err = rename_no_replace(old_folder, parent / *name);
    if (err == 0) {
      remove_holder(holder);
      (void)flush_folder(parent, false);
      return parent / *name;
    }
    if (err != EEXIST && err != ENOTEMPTY) break;
  }
  return old_folder;
}

bool restore_stash(const fs::path& old_folder, const fs::path& holder, const fs::path& target) {
  if (::rename(old_folder.c_str(), target.c_str()) != 0) return false;
  remove_holder(holder);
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
// staging name (deleted by the caller), the old one to the target. Returns false when the new
// folder still stands under the target's name: the swap has then committed and goes on.
bool undo_commit(const FolderSwap& swap, const fs::path& stashed, bool had_target) {
  if (::rename(swap.target.c_str(), swap.staging.c_str()) != 0) return false;
  if (had_target && ::rename(stashed.c_str(), swap.target.c_str()) != 0) {
    // Neither folder under the target's name: the new one goes back rather than none.
    if (::rename(swap.staging.c_str(), swap.target.c_str()) == 0) return false;
    // Only the stash is left of the old folder; the next recovery puts it back.
  }
  remove_holder(swap.stash);
  (void)flush(swap, swap.target.parent_path(), false);
  return true;
}

int write_record(const FolderSwap& swap) {
  if (swap.record.empty()) return EINVAL;
  AtomicWriteOptions options;
  options.sync_file = true;
  options.sync_folder = false;
  if (auto written = write_file_atomically(swap.record, swap.record_bytes(), options); !written) return written.error();
  return flush(swap, swap.record.parent_path(), false);
}

}  // namespace

int flush_folder(const fs::path& folder, bool whole_file_system) {
  const Fd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd.valid()) return errno;
  // One syncfs writes out every file just unpacked; an fsync per file would cost a flush each.
  // A write-back error (EIO, a full disk or quota met only now) shows here and nowhere else.
  const int flushed = whole_file_system ? ::syncfs(fd.get()) : ::fsync(fd.get());
  return flushed != 0 ? errno : 0;
}

FolderSwap plan_folder_swap(const fs::path& target, const SwapNames& names, std::string_view key) {
  const fs::path parent = target.parent_path();
  const std::string tail = fmt::format("{}.{}", own_owner_tag(), key_text(key));
  FolderSwap swap;
  swap.target = target;
  swap.staging = parent / fmt::format("{}{}", names.staging_prefix, tail);
  swap.stash = parent / fmt::format("{}{}", names.stash_prefix, tail);
  if (!names.record_prefix.empty()) swap.record = parent / fmt::format("{}{}", names.record_prefix, tail);
  return swap;
}

FolderSwap plan_keeping_swap(const fs::path& target, const SwapNames& names, std::string_view key, KeepOld keep) {
  FolderSwap swap = plan_folder_swap(target, names, key);
  swap.stash = target.parent_path() / fmt::format("{}{}.{}", names.kept_prefix, own_owner_tag(), key_text(key));
  swap.keep_old = std::move(keep);
  return swap;
}

fs::path name_kept_folder(const fs::path& old_folder, const fs::path& holder, std::string_view target,
                          const KeptName& kept_name) {
  return name_kept_stash(old_folder, holder, target, kept_name);
}

void discard_staging(const FolderSwap& swap) {
  if (present(swap.staging)) remove_tree_quietly(swap.staging);
}

std::expected<void, SwapFailure> swap_in_staged_folder(const FolderSwap& swap, const std::function<bool()>& committed) {
  auto failed = [&](SwapStep step, int err) {
    // The record first: one left beside no staging folder would read as a swap that committed.
    if (swap.record_bytes) ::unlink(swap.record.c_str());
    remove_tree_quietly(swap.staging);
    return std::unexpected(SwapFailure{step, err});
  };
  if (int err = flush(swap, swap.staging, true)) return failed(SwapStep::Flush, err);
  if (swap.record_bytes)
    if (int err = write_record(swap)) return failed(SwapStep::Record, err);
  const bool had_target = present(swap.target);
  const fs::path stashed = swap.stash / swap.target.filename();
  if (had_target) {
    if (::mkdir(swap.stash.c_str(), 0700) != 0 && errno != EEXIST) return failed(SwapStep::Stash, errno);
    if (const int err = step_rename(swap, swap.target, stashed)) {
      remove_holder(swap.stash);
      return failed(SwapStep::Stash, err);
    }
  }
  if (const int err = step_rename(swap, swap.staging, swap.target)) {
    if (had_target && ::rename(stashed.c_str(), swap.target.c_str()) == 0) remove_holder(swap.stash);
    return failed(SwapStep::Commit, err);
  }
  // Until the parent folder is flushed the new name may not survive a crash: when that fails the
  // old folder goes back rather than being deleted. When the new folder cannot be moved out, it
  // is what stands: what records it is told and the old one goes, as after any commit (a swap
  // reported failed beside a new folder would leave its record a step behind).
  if (int err = flush(swap, swap.target.parent_path(), false); err != 0 && undo_commit(swap, stashed, had_target))
    return failed(SwapStep::FlushParent, err);
  const bool confirmed = committed ? committed() : true;
  if (swap.record_bytes && confirmed) ::unlink(swap.record.c_str());
  if (!had_target) return {};
  if (!swap.keep_old.name) {
    (void)drop_stash(swap.stash, swap.staging);
    return {};
  }
  const fs::path kept = name_kept_stash(stashed, swap.stash, swap.target.filename().string(), swap.keep_old.name);
  if (swap.keep_old.kept) swap.keep_old.kept(kept);
  return {};
}

StashTarget StashTarget::by_keys(std::vector<std::string> keys) {
  for (auto& key : keys) key = key_text(key);
  return by_keys_as_named(std::move(keys));
}

StashTarget StashTarget::by_keys_as_named(std::vector<std::string> keys) {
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
  StashTarget t = by_keys(std::move(older_keys));
  t.any_key_ = true;
  return t;
}

std::optional<std::string> StashTarget::of(std::string_view key, std::string_view target) const {
  if (name_) return *name_;
  if (covers(key)) return std::string(target);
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

SwapRecovery recover_folder_swaps(const fs::path& parent, const SwapNames& names, const StashTarget& target_of,
                                  const KeptName& kept_name) {
  SwapRecovery done;
  // What stands is read before anything is deleted: a stash whose staging folder is gone while
  // its target stands belongs to a swap that had committed.
  std::set<std::string> staging_standing;
  std::set<std::string> stashes_standing;  // by the staging name of their swap
  std::vector<SwapName> dead;
  // The temporaries of records whose writer was killed before it renamed them: never read.
  std::vector<fs::path> dead_record_temps;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Nothing but this kind's own names is touched: the rest are the user's, whatever they look like.
    if (!is_swap_name(name, names)) continue;
    if (auto owner = record_temp_owner(name, names)) {
      if (owner_gone(*owner)) dead_record_temps.push_back(it->path());
      continue;
    }
    auto read = read_swap_name(*it, names, target_of);
    if (!read) continue;
    if (read->kind == Kind::Staging) staging_standing.insert(it->path().filename().string());
    if (read->kind == Kind::Stash || read->kind == Kind::Kept) stashes_standing.insert(read->staging_name);
    if (owner_gone(read->owner)) dead.push_back(std::move(*read));
  }
  for (const auto& temp : dead_record_temps) ::unlink(temp.c_str());
  // A stash whose target stands beside its own staging folder is left as it is, with that folder.
  std::set<std::string> put_back;
  for (const auto& read : dead) {
    if (read.kind == Kind::Record) {
      // A record of a swap that had not committed tells nothing.
      if (staging_standing.contains(read.staging_name)) ::unlink(read.entry.c_str());
      continue;
    }
    if (read.kind == Kind::Staging) continue;
    if (read.old_folder.empty()) {
      // A stash emptied by a kill while it was being put back or named.
      remove_holder(read.holder);
      put_back.insert(read.staging_name);
    } else if (!present(parent / read.target)) {
      if (restore_stash(read.old_folder, read.holder, parent / read.target)) {
        ++done.stashes_restored;
        put_back.insert(read.staging_name);
      }
    } else if (staging_standing.contains(read.staging_name)) {
      continue;
    } else if (read.kind == Kind::Kept) {
      // The swap had committed and both copies were to be kept: the old one is never deleted.
      if (name_kept_stash(read.old_folder, read.holder, read.target, kept_name) != read.old_folder) ++done.stashes_kept;
    } else if (drop_stash(read.entry, parent / read.staging_name)) {
      ++done.stashes_dropped;
    }
  }
  // A staging folder goes unless a stash of its swap still stands: with it gone, the stash beside
  // a target would read as the old folder of a swap that had committed.
  for (const auto& read : dead) {
    if (read.kind != Kind::Staging) continue;
    const std::string name = read.entry.filename().string();
    const std::string& swap_staging = read.staging_name.empty() ? name : read.staging_name;
    if (!put_back.contains(swap_staging) && stashes_standing.contains(swap_staging)) continue;
    remove_tree_quietly(read.entry);
    if (!present(read.entry)) ++done.staging_removed;
  }
  return done;
}

std::size_t recover_folder_swaps_in_each(const fs::path& folder, const fs::path& below, const SwapNames& names,
                                         const StashTarget& target_of) {
  std::size_t done = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_folder(*it)) continue;
    const fs::path parent = below.empty() ? it->path() : it->path() / below;
    const auto recovered = recover_folder_swaps(parent, names, target_of);
    done += recovered.staging_removed + recovered.stashes_restored + recovered.stashes_dropped + recovered.stashes_kept;
  }
  return done;
}

std::vector<SwapRecord> swap_records(const fs::path& parent, const SwapNames& names, const StashTarget& target_of,
                                     const StashTarget& ended) {
  std::vector<SwapRecord> out;
  if (names.record_prefix.empty()) return out;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto read = read_swap_name(*it, names, target_of);
    if (!read || read->kind != Kind::Record) continue;
    const bool gone = owner_gone(read->owner);
    if (!gone && !(read->owner == this_process()) && !ended.covers(read->key)) continue;
    // A record of this process beside its staging folder is of a swap under way, and one of a
    // maker not known to be gone is left for when it is. A gone owner's may be of a swap that had
    // committed: a recovery killed while it deleted the old folder leaves that under the staging
    // name.
    if (!gone && present(parent / read->staging_name)) continue;
    auto bytes = read_whole_file(it->path());
    if (bytes) out.push_back({it->path(), std::move(read->key), std::move(*bytes)});
  }
  return out;
}

bool confirm_swap_record(const SwapRecord& record) {
  if (::unlink(record.file.c_str()) != 0 && errno != ENOENT) return false;
  (void)flush_folder(record.file.parent_path(), false);
  return true;
}

bool is_swap_name(std::string_view name, const SwapNames& names) {
  for (std::string_view prefix : {names.staging_prefix, names.stash_prefix, names.kept_prefix, names.record_prefix})
    if (!prefix.empty() && name.starts_with(prefix)) return true;
  return record_temp_owner(name, names).has_value();
}

}  // namespace torv::os
