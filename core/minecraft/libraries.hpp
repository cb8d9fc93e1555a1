#pragma once
// A version's libraries: the class path, the jars missing from the shared library cache, and the
// native libraries unpacked flat into a game directory's natives folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/minecraft/library.hpp"

namespace torv::minecraft {

inline constexpr std::string_view kOpenNativeJarFailed = "Open native jar {}: {}";
inline constexpr std::string_view kReadNativeJarFailed = "Read native jar {}: {}";
inline constexpr std::string_view kReadNativeEntryFailed = "Read native jar entry {}: {}";
inline constexpr std::string_view kCreateNativeFileFailed = "Create native file {}: {}";
inline constexpr std::string_view kExtractNativeFileFailed = "Extract native file {}: {}";
inline constexpr std::string_view kExtractTaskFailed = "Extract native jar task failed: {}";
inline constexpr std::string_view kUnsafeLibraryPath = "Invalid library path: {}";
inline constexpr std::string_view kDownloadingLibraries = "Downloading {} libraries...";
inline constexpr std::string_view kAllLibrariesCached = "All libraries already cached";

// Entries under this prefix are not unpacked when a library says nothing about extraction.
inline constexpr std::string_view kDefaultNativeExclude = "META-INF/";

// The artifact that holds the library's natives for `os` ("${arch}" read as "64"), or none.
std::optional<LibraryArtifact> native_artifact(const Library& library, std::string_view os = kHostOs);

// SHA-1 of the artifact's trimmed `sha1`; none when that is blank.
std::optional<download::Checksum> artifact_checksum(const LibraryArtifact& artifact);

struct NativeJar {
  std::filesystem::path jar;
  std::vector<std::string> exclude;
};

// What the libraries of a version need: built by scanning the list once.
struct LibraryPlan {
  std::vector<std::filesystem::path> class_path;  // in library order, duplicates kept
  std::vector<download::DownloadTask> downloads;  // missing jars, one per destination
  std::size_t missing = 0;                        // missing files found by the scan (duplicates counted)
  std::vector<NativeJar> natives;                 // in scan order
};

// Scans `libraries` for `os`. Native jars are only looked at when a natives folder is in play.
// Fails when an artifact path is not a plain relative path under <cache>/libraries.
Result<LibraryPlan> plan_libraries(const std::vector<Library>& libraries, const std::filesystem::path& cache_dir,
                                   bool with_natives, std::string_view os = kHostOs);

struct ExtractLimits {
  // Largest entry unpacked; a bigger one fails the extraction.
  std::uint64_t max_entry_bytes = 512ull * 1024 * 1024;
};

// Unpacks every file entry of `jar` not under an `exclude` prefix into `natives_dir`, flat (by
// file name). Refuses absolute names, ".." components, symbolic links and oversize entries.
Result<void> extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_dir,
                             const std::vector<std::string>& exclude, const ExtractLimits& limits = {});

// Makes the libraries ready for a launch: downloads what is missing (one batch under `limit`),
// unpacks the native jars when `natives_dir` is given, and returns the class-path list.
Result<std::vector<std::filesystem::path>> download_libraries(const download::DownloadManager& downloads,
                                                              const std::vector<Library>& libraries,
                                                              const std::filesystem::path& cache_dir,
                                                              const std::optional<std::filesystem::path>& natives_dir,
                                                              std::size_t limit, download::BatchProgress progress = {},
                                                              std::string_view os = kHostOs);

}  // namespace torv::minecraft
