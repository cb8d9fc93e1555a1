#pragma once
// The deployment bundle on disk: a bundle unpacked into a game folder, and an instance's game
// folder packed for the party. Blocking file work; failures are Instance errors.

#include <cstdint>
#include <filesystem>

#include "core/archive/folder_zip.hpp"
#include "core/error.hpp"

namespace torv::parties {

// archive::unzip_to_folder with the words a bundle's unpacking shows.
Result<void> unzip_bundle(const std::filesystem::path& zip_path, const std::filesystem::path& target,
                          std::uint64_t max_bytes = archive::kDefaultUnzipLimitBytes);

// The instance's `.minecraft` folder less logs, caches, game files and launcher leftovers;
// ".jar" and ".mca" stored.
Result<archive::PackedZip> zip_instance_for_deployment(const std::filesystem::path& minecraft_dir,
                                                       const std::filesystem::path& zip_path);

}  // namespace torv::parties
