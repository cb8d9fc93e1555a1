#pragma once
// How much room the launcher's data takes, and emptying the download cache.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"

namespace torv::runtime {
class Runtime;
}

namespace torv::cleanup {

// Sizes in MiB (not rounded).
struct DiskUsage {
  double instances_mb = 0;
  double cache_mb = 0;
  double java_mb = 0;
  double total_mb = 0;  // the three byte totals added as integers, then scaled
};
TORV_JSON_RECORD(DiskUsage, instances_mb, cache_mb, java_mb, total_mb)

// The listed size of every non-folder entry below `dir`, following folder links. A folder
// already on the current descent path is not entered again, so link cycles end. Never fails:
// what cannot be listed adds nothing.
std::vector<std::uint64_t> folder_size_walk(const std::filesystem::path& dir);

// Walks `instances`, `cache` and `java` of the data directory.
DiskUsage measure_disk_usage(const std::filesystem::path& data_dir);

// Removes `cache` with everything below it (links inside are removed, not followed), then
// creates `cache/assets`, `cache/libraries` and `cache/versions`. A missing cache is left
// missing. The removal and creations run on the blocking pool when a runtime is given.
Result<void> clear_download_cache(const std::filesystem::path& data_dir, runtime::Runtime* rt = nullptr);

// Removes an instance folder with everything below it; a missing folder is success.
Result<void> remove_instance_dir(const std::filesystem::path& dir, runtime::Runtime* rt = nullptr);

}  // namespace torv::cleanup
