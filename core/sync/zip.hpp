#pragma once
// World zips and the instance deployment zip: packing a folder, unpacking a zip into a folder,
// and the SHA-256 of a file. Blocking file work; failures are Instance errors.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::sync {

struct PackedZip {
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

// Bytes unpack_to_folder writes at most, whatever the archive claims (a zip bomb stops here).
inline constexpr std::uint64_t kDefaultUnzipLimitBytes = 64ULL << 30;

// One entry per regular file under `world_dir` (links followed, a folder already on the walk's
// path not entered again), sorted by path component by component; ".mca" files stored, the rest
// deflated.
Result<PackedZip> zip_world_folder(const std::filesystem::path& world_dir, const std::filesystem::path& zip_path);

// Replaces `target` with the zip's content. An entry whose name is not enclosed, or a link
// entry, fails with "Zip entry has unsafe path: {}"; entries before it stay.
Result<void> unzip_to_folder(const std::filesystem::path& zip_path, const std::filesystem::path& target,
                             std::uint64_t max_bytes = kDefaultUnzipLimitBytes);

Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The instance's `.minecraft` folder less logs, caches, game files and launcher leftovers;
// ".jar" and ".mca" stored.
Result<PackedZip> zip_instance_for_deployment(const std::filesystem::path& minecraft_dir,
                                              const std::filesystem::path& zip_path);

// Whether an entry name stays inside the folder it is unpacked into: no NUL, no root, drive,
// share or device prefix ("/" and "\" both separate), and ".." never climbing above the start.
bool is_enclosed_entry_name(std::string_view name);

}  // namespace torv::sync
