#pragma once
// The worlds of an instance's saves folder: finding them and keeping one `world` row for each
// (the scan is where a local world gets its id).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/json/read.hpp"
#include "core/os/folder_swap.hpp"
#include "core/state/db.hpp"
#include "core/sync/db.hpp"

namespace torv::sync {

// The staging and stash folders of a pull beside the world's folder, and the stash of a pull that
// keeps this device's copy beside the cloud's; a scan of the saves folder passes over them.
inline constexpr os::SwapNames kPullSwapNames{".pull-staging-", ".pull-stash-", ".pull-kept-", ".pull-record-"};

// The first instance row with exactly this id, else Instance "Instance {} not found".
Result<instance::InstanceRecord> find_instance_or_not_found(state::Connection& c, std::string_view id);
// <instance_dir>/.minecraft/saves; nothing is checked on disk.
std::filesystem::path saves_dir(const instance::InstanceRecord& inst);
// The listed size of every file below `dir`, links followed, cycles cut; what cannot be
// listed counts 0.
std::uint64_t folder_size_bytes(const std::filesystem::path& dir);
// The last-write time of `file` in whole Unix seconds; 0 when unreadable or before 1970.
std::int64_t modified_unix_secs(const std::filesystem::path& file);

// A record of a world folder's files: the SHA-256 of the list of the files a push packs, each as
// its entry name, size and modification time (nanoseconds), in the packing's order. A walk and a
// stat per file, no byte read; equal records mean the folder was not written to in between.
Result<std::string> world_files_digest(const std::filesystem::path& world_dir);

// What tells a world folder played on this device since its last pull or push from one that only
// lags behind the cloud: the record of its files taken then.
struct LastSync {
  std::optional<std::string> files_digest;
};
LastSync last_sync_of(const WorldRow& row);
// Whether the folder changed since `last`: its files differ from the record; without a record
// (a row synced before records were kept), or when the folder cannot be read, it counts as
// changed. Metadata only, no byte of a file is read.
bool changed_since(const std::filesystem::path& world_dir, const LastSync& last);

// A world folder as found on disk, before it is matched with its row.
struct FoundWorld {
  std::string folder_name;
  std::int64_t modified_at = 0;
  std::int64_t size_bytes = 0;
};
// The world folders (a folder holding level.dat, UTF-8 name) of a saves folder, sorted by
// name; an empty list when the folder is missing. Disk work only.
Result<std::vector<FoundWorld>> find_world_folders(const std::filesystem::path& saves);
// Called with each known row as record_world_folders read it, before anything is written.
using RowRead = std::function<void(const WorldRow&)>;
// Matches found folders with their rows: a new row (fresh id) for an unknown folder, the name,
// time and size written back where they changed (nothing else of the row). Runs under the
// caller's hold of the lock.
Result<std::vector<WorldRow>> record_world_folders(state::Connection& c, const std::string& instance_id,
                                                   const std::vector<FoundWorld>& found, const RowRead& read = {});

// The world whose level.dat was written last (the first by name among equals); end() for none.
std::vector<WorldRow>::const_iterator newest_world(const std::vector<WorldRow>& rows);

}  // namespace torv::sync
