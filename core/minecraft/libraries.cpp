/*
 * Turns a version's library list into a class path and files on disk. download_libraries drives
 * the work: plan_libraries scans the list once and fetches nothing, then the missing jars go out
 * as one batch, and native jars are unpacked only after that batch has succeeded. The plan carries
 * all results between these steps, so a bad artifact path ends the call before a folder is made or
 * a download starts. Failures travel as CoreError values; native_failure translates those of the
 * shared extractor.
 */
#include "core/minecraft/libraries.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <exception>
#include <unordered_set>

#include "core/archive/extract.hpp"
#include "core/os/confine.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv::minecraft {

namespace {
constexpr std::string_view kArchPlaceholder = "${arch}";
constexpr std::string_view kArch = "64";

// Presence is judged by stat alone; size and hash are not compared here. A symlink is followed, so
// one whose target is gone counts as missing, as does a path that stat cannot reach for another
// reason.
bool exists_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The shared extractor's failure in the words natives extraction has always used.
CoreError native_failure(const std::filesystem::path& jar, const archive::ExtractFailure& f,
                         const ExtractLimits& limits) {
  using Kind = archive::ExtractFailure::Kind;
  const std::string jar_text = jar.string();
  const std::string cause = f.cause.empty() ? "unknown archive error" : f.cause;
  // Problems with headers and entry names share one message form: the jar first, then the reason.
  // The cases about an output file name that file instead.
  auto entry_failure = [&](const std::string& why) {
    return CoreError::launch(fmt::format(kReadNativeEntryFailed, jar_text, why));
  };
  switch (f.kind) {
    case Kind::OpenFile:
      return CoreError::launch(fmt::format(kOpenNativeJarFailed, jar_text, util::os_error_text(f.error)));
    case Kind::OpenArchive:
      return CoreError::launch(fmt::format(kReadNativeJarFailed, jar_text, cause));
    case Kind::ReadHeader:
      return entry_failure(cause);
    case Kind::AbsoluteName:
      return entry_failure(fmt::format("absolute entry name `{}`", f.entry));
    case Kind::ClimbsOut:
      return entry_failure(fmt::format("entry name `{}` leaves its folder", f.entry));
    case Kind::Link:
    case Kind::Escapes:
      return entry_failure(fmt::format("entry `{}` is a link", f.entry));
    case Kind::EntryTooLarge:
    case Kind::TotalTooLarge:
      return entry_failure(fmt::format("entry `{}` is larger than {} bytes", f.entry, limits.max_entry_bytes));
    case Kind::CreateFolder:
    case Kind::CreateFile:
      return CoreError::launch(fmt::format(kCreateNativeFileFailed, f.output.string(), util::os_error_text(f.error)));
    case Kind::ReadData:
      return CoreError::launch(fmt::format(kExtractNativeFileFailed, f.output.string(), cause));
    // These kinds fall to the return below, which reports the system error rather than the
    // archive's cause. With no default case, a compiler that warns about unhandled enumerators can
    // point at a newly added Kind.
    case Kind::CreateLink:
    case Kind::WriteFile:
      break;
  }
  return CoreError::launch(fmt::format(kExtractNativeFileFailed, f.output.string(), util::os_error_text(f.error)));
}
}  // namespace

// Goes through two maps: `natives` gives a classifier for the os, and `classifiers` gives the
// artifact for it. A gap at either step gives none, which plan_libraries takes as nothing to
// unpack. With "natives-windows-${arch}" listed for "windows", the second lookup uses
// "natives-windows-64".
std::optional<LibraryArtifact> native_artifact(const Library& library, std::string_view os) {
  if (!library.natives || !library.downloads || library.natives->empty()) return std::nullopt;
  auto it = library.natives->find(std::string(os));
  if (it == library.natives->end()) return std::nullopt;
  std::string classifier = it->second;
  // The search resumes behind the inserted text, so a replacement is not scanned again and several
  // placeholders in one classifier are all handled.
  for (std::size_t at = classifier.find(kArchPlaceholder); at != std::string::npos;
       at = classifier.find(kArchPlaceholder, at + kArch.size()))
    classifier.replace(at, kArchPlaceholder.size(), kArch);
  const auto& classifiers = library.downloads->classifiers;
  auto found = classifiers.find(classifier);
  if (found == classifiers.end()) return std::nullopt;
  return found->second;
}

std::optional<download::Checksum> artifact_checksum(const LibraryArtifact& artifact) {
  std::string sha1 = std::string(util::trim_unicode(artifact.sha1));
  if (sha1.empty()) return std::nullopt;
  return download::Checksum{download::HashAlgorithm::sha1, std::move(sha1)};
}

Result<LibraryPlan> plan_libraries(const std::vector<Library>& libraries, const std::filesystem::path& cache_dir,
                                   bool with_natives, std::string_view os) {
  const auto libraries_dir = cache_dir / "libraries";
  LibraryPlan plan;
  std::unordered_set<std::string> queued;
  // One unusable path fails the whole plan instead of being skipped, since a class path with a gap
  // would only show up later, at launch.
  auto place = [&](const LibraryArtifact& artifact) -> Result<std::filesystem::path> {
    auto path = os::path_under(libraries_dir, artifact.path);
    if (!path) return fail(CoreError::download(fmt::format(kUnsafeLibraryPath, artifact.path)));
    return std::move(*path);
  };
  auto queue_if_missing = [&](const LibraryArtifact& artifact, const std::filesystem::path& path) {
    if (exists_at(path)) return;
    // Counted before the duplicate check: two libraries naming the same absent jar give `missing`
    // 2 but a single download task.
    ++plan.missing;
    // Two libraries naming one artifact path share one download.
    if (!queued.insert(path.string()).second) return;
    plan.downloads.push_back(download::DownloadTask{
        .url = artifact.url,
        .dest_path = path,
        .expected_size = artifact.size,
        .checksum = artifact_checksum(artifact),
    });
  };

  for (const auto& library : libraries) {
    if (!library_allowed(library, os)) continue;
    if (library.downloads && library.downloads->artifact) {
      const auto& artifact = *library.downloads->artifact;
      TORV_TRY(auto path, place(artifact));
      // Added whether or not the file is present yet; download_libraries hands the list out only
      // after the missing files were fetched.
      plan.class_path.push_back(path);
      queue_if_missing(artifact, path);
    }
    if (with_natives) {
      if (auto native = native_artifact(library, os)) {
        TORV_TRY(auto path, place(*native));
        // This has to come before `path` is moved into the NativeJar below. Native jars are queued
        // like other artifacts but do not join the class path.
        queue_if_missing(*native, path);
        std::vector<std::string> exclude;
        // An extract block replaces the default completely: with an empty `exclude` list, entries
        // under META-INF/ are unpacked too.
        if (library.extract)
          exclude = library.extract->exclude;
        else
          exclude.emplace_back(kDefaultNativeExclude);
        plan.natives.push_back(NativeJar{std::move(path), std::move(exclude)});
      }
    }
  }
  return plan;
}

Result<void> extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_dir,
                             const std::vector<std::string>& exclude, const ExtractLimits& limits) {
  archive::ExtractOptions opt;
  opt.flatten = true;
  opt.exclude_prefixes = exclude;
  opt.max_entry_bytes = limits.max_entry_bytes;
  opt.keep_permissions = false;
  // The destination must exist beforehand; download_libraries creates it ahead of the first jar.
  opt.create_destination = false;
  opt.zip_only = true;
  auto done = archive::extract(jar, natives_dir, opt);
  if (!done) return fail(native_failure(jar, done.error(), limits));
  return {};
}

Result<std::vector<std::filesystem::path>> download_libraries(const download::DownloadManager& downloads,
                                                              const std::vector<Library>& libraries,
                                                              const std::filesystem::path& cache_dir,
                                                              const std::optional<std::filesystem::path>& natives_dir,
                                                              std::size_t limit, download::BatchProgress progress,
                                                              std::string_view os) {
  TORV_TRY(auto plan, plan_libraries(libraries, cache_dir, natives_dir.has_value(), os));
  if (natives_dir && !plan.natives.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*natives_dir, ec);  // a failure shows when a file is created
  }
  if (plan.downloads.empty()) {
    spdlog::info(kAllLibrariesCached);
  } else {
    spdlog::info(kDownloadingLibraries, plan.missing);
    TORV_TRY_VOID(downloads.fetch_batch(std::move(plan.downloads), {limit, std::move(progress)}));
  }
  // Unpacking happens on each call with a natives folder, even when the jars were all cached,
  // because that folder belongs to the game directory and not to the cache.
  if (natives_dir) {
    for (const auto& native : plan.natives) {
      // The caller's task is already off the window thread; the unpacking runs here, one jar
      // after the other, and anything thrown on the way is reported like a failed task.
      try {
        TORV_TRY_VOID(extract_natives(native.jar, *natives_dir, native.exclude));
      } catch (const std::exception& e) {
        return fail(CoreError::launch(fmt::format(kExtractTaskFailed, e.what())));
      }
    }
  }
  return std::move(plan.class_path);
}

}  // namespace torv::minecraft
