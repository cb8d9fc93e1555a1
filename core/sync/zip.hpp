#pragma once
// World zips: a world folder packed with its region files stored, and a world zip unpacked with
// the world's words for failures. Blocking file work; failures are Instance errors.

#include <cstdint>
#include <filesystem>

#include "core/archive/folder_zip.hpp"
#include "core/error.hpp"

namespace torv::sync {

// One entry per regular file under `world_dir` (links followed, a folder already on the walk's
// path not entered again), sorted by path component by component; ".mca" files stored, the rest
// deflated.
Result<archive::PackedZip> zip_world_folder(const std::filesystem::path& world_dir,
                                            const std::filesystem::path& zip_path);

// archive::unzip_to_folder with the world's words ("Read world zip: {}", ...).
Result<void> unzip_to_folder(const std::filesystem::path& zip_path, const std::filesystem::path& target,
                             std::uint64_t max_bytes = archive::kDefaultUnzipLimitBytes);

}  // namespace torv::sync
