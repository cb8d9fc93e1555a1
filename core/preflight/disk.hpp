#pragma once
// Free space of the volume that holds the data directory, judged against two thresholds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/preflight/friendly_error.hpp"

namespace torv::preflight {

struct VolumeSpace {
  std::uint64_t available_bytes = 0;  // free to the calling user
  std::uint64_t total_bytes = 0;
  std::uint64_t cluster_bytes = 0;  // allocation unit
};

// At or above: no issue.
inline constexpr std::uint64_t kComfortableFreeBytes = 4'294'967'296ULL;  // 4 GiB
// At or above (and below comfortable): "low_disk"; below: "no_disk".
inline constexpr std::uint64_t kMinimumFreeBytes = 2'147'483'648ULL;  // 2 GiB

// The space of the volume holding `path` (which must exist), from statvfs. Failure: an Io error
// whose message is the system's text.
Result<VolumeSpace> query_free_disk_space(const std::filesystem::path& path);

using VolumeQuery = std::function<Result<VolumeSpace>(const std::filesystem::path&)>;

// The nearest existing path from `path` towards the root; "." when none exists.
std::filesystem::path disk_probe_path(const std::filesystem::path& path);

// The judgement for a given number of free bytes (none, "low_disk" or "no_disk").
std::optional<FriendlyError> judge_free_space(std::uint64_t available_bytes);

// Measures the volume of `path` (which need not exist) and judges it. A failed measurement is
// logged and yields no issue.
std::optional<FriendlyError> check_disk_space(const std::filesystem::path& path,
                                              const VolumeQuery& query = query_free_disk_space);

}  // namespace torv::preflight
