#pragma once
// Replacing a whole folder so that the program may be killed at any moment without losing the
// folder: the new content is built in a staging folder beside the target and flushed, then two
// renames swap it in while the old folder waits in a stash until the new one stands. The names
// carry the process instance that made them (core/os/owner.hpp), so what a killed swap left
// is told apart from a swap that another process (the window and torv-command may share a data
// folder) is running now:
//   "<parent>/<staging prefix><owner>.<key>"          the swap had not committed: deleted;
//   "<parent>/<stash prefix><owner>.<key>/<target>"   the old <target>: put back when <target>
//                                                     is missing; deleted when <target> stands
//                                                     and the staging folder is gone (the swap
//                                                     had committed);
//   "<parent>/<kept prefix><owner>.<key>/<target>"    the old <target> of a swap that keeps it
//                                                     (both copies kept): put back when <target>
//                                                     is missing; once the swap had committed it
//                                                     becomes a folder of its own, never deleted;
//   "<parent>/<record prefix><owner>.<key>"           what the caller asked to have written
//                                                     beside the swap before its commit: gone
//                                                     with a swap that had not committed, kept
//                                                     for its caller after one that had.
// The old folder keeps its own name inside its stash, so every name fits in NAME_MAX whatever
// the target's name is, and recovery reads the target from the stash itself. A key never holds
// a "." or a "/" (a long one is shortened with a digest). Names that begin with a staging name
// and a "." (a download kept beside the staging folder) go with it. The stash names of older
// builds are read by one function (folder_swap.cpp, older_swap_name), and only for a name that
// does not read in today's form.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace torv::os {

// The longest name prefix of a kind of swap: with the owner and a key of at most 160 bytes, every
// name of a swap fits in NAME_MAX.
inline constexpr std::size_t kSwapPrefixRoom = 32;

// The name prefixes of one kind of swap, e.g. ".pull-staging-" and ".pull-stash-". Made only
// while building, so a kind whose prefix does not fit in kSwapPrefixRoom fails to build rather
// than write names it never reads back.
struct SwapNames {
  consteval SwapNames(std::string_view staging, std::string_view stash, std::string_view kept = {},
                      std::string_view record = {})
      : staging_prefix(staging), stash_prefix(stash), kept_prefix(kept), record_prefix(record) {
    for (std::string_view prefix : {staging, stash, kept, record})
      if (prefix.size() > kSwapPrefixRoom) throw "a swap name prefix is longer than kSwapPrefixRoom";
  }

  std::string_view staging_prefix;
  std::string_view stash_prefix;
  // The stash of a swap that keeps the old folder; empty for a kind that never keeps one.
  std::string_view kept_prefix;
  // The record a swap writes beside itself before its commit; empty for a kind that writes none.
  std::string_view record_prefix;
};

// The name an old folder kept beside the new one takes in `parent` (`target` is the name both
// had); none: not now (the old folder stays in its stash and a later sweep asks again).
using KeptName =
    std::function<std::optional<std::string>(const std::filesystem::path& parent, std::string_view target)>;

// What becomes of the old folder in a swap that keeps it.
struct KeepOld {
  KeptName name;
  // Told where the old folder is once the swap is done: under the name `name` gave, or in its
  // stash when it could not be named now.
  std::function<void(const std::filesystem::path& kept)> kept;
};

// Writes out what a folder holds: with `whole_file_system` everything of its file system (one
// syncfs for a folder just unpacked), else the folder's own entries (fsync). 0 or the errno of the
// open or flush that failed.
int flush_folder(const std::filesystem::path& folder, bool whole_file_system);
using FlushFolder = std::function<int(const std::filesystem::path& folder, bool whole_file_system)>;
// rename(2) of `from` to `to`: 0 or its errno.
using RenameEntry = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// The step of a swap that failed, with its errno.
enum class SwapStep { Stash, Flush, Commit, FlushParent, Record };
struct SwapFailure {
  SwapStep step = SwapStep::Stash;
  int err = 0;
};

struct FolderSwap {
  std::filesystem::path target;
  std::filesystem::path staging;
  // The folder the old target moves into (under its own name) while the new one moves in.
  std::filesystem::path stash;
  // Where the record is written; empty for a kind that writes none.
  std::filesystem::path record;
  // When set, the bytes of the record, asked once the staging folder is filled; written and
  // flushed before the commit rename, so a swap that committed always has its record beside it
  // until the caller confirms it has written what the record tells.
  std::function<std::string()> record_bytes;
  // The flush the swap uses; flush_folder when empty (tests put a failing one here).
  FlushFolder flush;
  // The rename of the stash and commit steps; rename(2) when empty (tests put a failing one here).
  RenameEntry rename;
  // Set by plan_keeping_swap: the old folder is kept rather than deleted.
  KeepOld keep_old;
};

// The staging and stash names of this process instance for replacing `target`; `key` (no "."
// and no "/") tells swaps of the same kind in one folder apart.
FolderSwap plan_folder_swap(const std::filesystem::path& target, const SwapNames& names, std::string_view key);

// The same for a swap that keeps the old folder as a folder of its own once the new one stands
// (`names.kept_prefix` must not be empty). Until then the old folder waits in a kept stash, so a
// kill at any moment leaves the old folder in its place or both folders whole.
FolderSwap plan_keeping_swap(const std::filesystem::path& target, const SwapNames& names, std::string_view key,
                             KeepOld keep);

// Gives the old folder of a kept swap (`old_folder`, inside its stash `holder`) the name
// `kept_name` picks in the parent (a name taken meanwhile is picked again); answers where the
// folder is now (`old_folder` itself when it could not be named).
std::filesystem::path name_kept_folder(const std::filesystem::path& old_folder, const std::filesystem::path& holder,
                                       std::string_view target, const KeptName& kept_name);

// Deletes the staging folder of `swap` with what is in it, when there is one.
void discard_staging(const FolderSwap& swap);

// Puts the filled staging folder in place of the target: flushes it, writes the record (when
// asked), moves the target (when there is one) into the stash, the staging folder to the target,
// flushes the parent folder, calls `committed` (when given) and deletes the stash (or, for a
// keeping swap, names the old folder). `committed` answers whether the caller has written what
// the record tells; the record goes then, else it stays for the caller's next look. When a step
// before the commit fails, the target is as it was, the staging folder and the record are
// deleted and the step returned; `committed` is not called then. One exception: when the
// parent's flush fails and the new folder cannot be moved back out, the new folder stands, so
// the swap has committed and ends as one that succeeded.
std::expected<void, SwapFailure> swap_in_staged_folder(const FolderSwap& swap,
                                                       const std::function<bool()>& committed = {});

// Builds the new folder through `fill(staging)` and swaps it in for the target. A staging folder
// of the same name is deleted first; when `fill` fails what it left is deleted too and its error
// returned, the target as it was. A failed swap returns `swap_failed(SwapFailure)`. `committed`,
// when given, runs once the new folder stands and before the old one is deleted (what records the
// new folder is then never a step behind it); its failure is returned, the new folder kept, and
// the swap's record left for the caller to complete from.
template <class Fill, class SwapFailed, class Committed = std::nullptr_t>
auto fill_and_swap(const FolderSwap& swap, Fill&& fill, SwapFailed&& swap_failed, Committed&& committed = nullptr)
    -> decltype(fill(swap.staging)) {
  discard_staging(swap);
  if (auto filled = fill(swap.staging); !filled) {
    discard_staging(swap);
    return filled;
  }
  decltype(fill(swap.staging)) recorded{};
  std::function<bool()> on_commit;
  if constexpr (!std::is_same_v<std::decay_t<Committed>, std::nullptr_t>)
    on_commit = [&] {
      recorded = committed();
      return recorded.has_value();
    };
  if (auto swapped = swap_in_staged_folder(swap, on_commit); !swapped)
    return std::unexpected(swap_failed(swapped.error()));
  return recorded;
}

// Where the stashes of one parent folder go back to.
class StashTarget {
 public:
  // The swaps whose key is one of `keys`.
  static StashTarget by_keys(std::vector<std::string> keys);
  // The swaps whose key, as their names carry it (a long key shortened), is one of `keys`: for keys
  // read back from names (SwapRecord::key), which shortened again would be other keys.
  static StashTarget by_keys_as_named(std::vector<std::string> keys);
  // Every swap, its stash back to `name` (one target per parent folder).
  static StashTarget named(std::string name);
  // Every swap; a stash of an older name "<key>-<target>" when its key is one of `older_keys`
  // (the longest that fits).
  static StashTarget any_key(std::vector<std::string> older_keys = {});

  // The target of a stash of `key` that holds (or whose older name carries) `target`; none when
  // it is not the caller's.
  std::optional<std::string> of(std::string_view key, std::string_view target) const;
  // The key and the target of an older stash name's "<key>-<target>".
  std::optional<std::pair<std::string, std::string>> of_older(std::string_view rest) const;
  // Whether swaps of `key` (as a name carries it) are the caller's.
  bool covers(std::string_view key) const;

 private:
  std::vector<std::string> keys_;
  std::optional<std::string> name_;
  bool any_key_ = false;
};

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
// `kept_name` when they were kept (without it they stay as they are). The records of swaps that
// had not committed go; those of swaps that had stay for swap_records. The temporaries of records
// whose writer is gone go too, whatever their key (nothing ever reads one). A staging folder is
// kept while a stash of its swap stands that did not go back: a stash whose target stands beside
// its own staging folder (not a state a kill leaves: something else made the target) is left with
// that staging folder, so nothing is lost on a guess. Failures are passed over (the next call
// retries).
SwapRecovery recover_folder_swaps(const std::filesystem::path& parent, const SwapNames& names,
                                  const StashTarget& target_of, const KeptName& kept_name = {});

// recover_folder_swaps in `<folder>/<each subfolder>/<below>` (`below` empty: the subfolder
// itself), for swaps whose parents are found by walking rather than listed anywhere. Returns the
// staging folders removed plus the stashes restored or dropped.
std::size_t recover_folder_swaps_in_each(const std::filesystem::path& folder, const std::filesystem::path& below,
                                         const SwapNames& names, const StashTarget& target_of);

// The record of a swap that committed but whose caller never confirmed it (a kill between the
// commit and the caller's own record, or a failed write of that record).
struct SwapRecord {
  std::filesystem::path file;
  // The key as the swap's names carry it.
  std::string key;
  std::string bytes;
};

// The records in `parent` of the caller's swaps (the keys `target_of` covers) that committed and
// were never confirmed: of a process instance that is gone, or of this one. Call it under the
// key's lock, so that no swap of the key is under way. A gone owner's record comes whatever lies
// beside it: beside its staging folder it may be of a swap that had not committed, or of one that
// had whose old folder a killed recovery was deleting under the staging name, so the caller holds
// it to what the target holds. The keys `ended` covers are those whose locks the caller holds
// across processes: no swap of theirs is under way anywhere, so their records come whoever made
// them (the kernel may still read a killed maker's life lock as held a moment after it granted the
// key's lock), except one beside its staging folder, left for when its maker reads as gone.
std::vector<SwapRecord> swap_records(const std::filesystem::path& parent, const SwapNames& names,
                                     const StashTarget& target_of, const StashTarget& ended = StashTarget());

// The caller has written what `record` tells: it goes. False when it could not be deleted.
bool confirm_swap_record(const SwapRecord& record);

// Whether `name` is one of the names a swap of this kind makes beside its target: a staging name
// (with a download beside it), a stash, kept or record name of this build or an older one, or the
// temporary write_file_atomically writes for a record (read by its reader, owners of today's form
// only: a name with an owner of an older form stays an outside one). Such entries are never the
// user's own folders (a kept stash becomes one only under the name it is given);
// recover_folder_swaps touches no other name, so a name from outside that is none of these is
// never cleared as a leftover.
bool is_swap_name(std::string_view name, const SwapNames& names);

}  // namespace torv::os
