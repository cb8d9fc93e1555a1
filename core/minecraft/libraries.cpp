#include "core/minecraft/libraries.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/minecraft/safe_paths.hpp"
#include "core/util/utf8.hpp"

namespace torv::minecraft {

namespace {
constexpr std::string_view kArchPlaceholder = "${arch}";
constexpr std::string_view kArch = "64";

bool exists_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string errno_text(int err) { return CoreError::io_errno(err).message(); }

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

VoidResult extract_inner(const std::filesystem::path& jar, const std::filesystem::path& natives_dir,
                         const std::vector<std::string>& exclude, const ExtractLimits& limits) {
  const std::string jar_text = jar.string();
  Fd in{::open(jar.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(CoreError::launch(fmt::format(fmt::runtime(kOpenNativeJarFailed), jar_text, errno_text(errno))));

  std::unique_ptr<archive, ArchiveCloser> ar(archive_read_new());
  archive_read_support_format_zip(ar.get());
  archive_read_support_filter_all(ar.get());
  if (archive_read_open_fd(ar.get(), in.fd, 64 * 1024) != ARCHIVE_OK)
    return fail(CoreError::launch(fmt::format(fmt::runtime(kReadNativeJarFailed), jar_text, archive_text(ar.get()))));

  auto entry_failure = [&](const std::string& cause) {
    return fail(CoreError::launch(fmt::format(fmt::runtime(kReadNativeEntryFailed), jar_text, cause)));
  };

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(ar.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return entry_failure(archive_text(ar.get()));

    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    std::string stored = raw ? raw : "";
    if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) continue;
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    std::string name = stored;
    for (auto& c : name)
      if (c == '\\') c = '/';

    bool excluded = false;
    for (const auto& prefix : exclude)
      if (name.compare(0, prefix.size(), prefix) == 0) excluded = true;
    if (excluded) continue;

    // The archive decides nothing about where files land: names that climb out or point
    // elsewhere mark a hostile or broken jar.
    if (!name.empty() && name.front() == '/') return entry_failure(fmt::format("absolute entry name `{}`", stored));
    if (name.size() >= 2 && name[1] == ':') return entry_failure(fmt::format("absolute entry name `{}`", stored));
    {
      std::size_t start = 0;
      for (;;) {
        std::size_t slash = name.find('/', start);
        if (name.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..")
          return entry_failure(fmt::format("entry name `{}` leaves its folder", stored));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
    }
    if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_symlink(entry) || archive_entry_hardlink(entry))
      return entry_failure(fmt::format("entry `{}` is a link", stored));
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_entry_bytes)
      return entry_failure(fmt::format("entry `{}` is larger than {} bytes", stored, limits.max_entry_bytes));

    std::string file_name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (!is_plain_file_name(file_name)) continue;

    const auto dest = natives_dir / file_name;
    const std::string dest_text = dest.string();
    // Replace whatever stands there without following a link planted in the natives folder.
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(dest.c_str());
    Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0)
      return fail(CoreError::launch(fmt::format(fmt::runtime(kCreateNativeFileFailed), dest_text, errno_text(errno))));

    std::uint64_t written = 0;
    for (;;) {
      la_ssize_t n = archive_read_data(ar.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0)
        return fail(
            CoreError::launch(fmt::format(fmt::runtime(kExtractNativeFileFailed), dest_text, archive_text(ar.get()))));
      written += static_cast<std::uint64_t>(n);
      if (written > limits.max_entry_bytes)
        return entry_failure(fmt::format("entry `{}` is larger than {} bytes", stored, limits.max_entry_bytes));
      const char* p = buffer.data();
      std::size_t left = static_cast<std::size_t>(n);
      while (left > 0) {
        ssize_t w = ::write(out.fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(
              CoreError::launch(fmt::format(fmt::runtime(kExtractNativeFileFailed), dest_text, errno_text(errno))));
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return fail(CoreError::launch(fmt::format(fmt::runtime(kExtractNativeFileFailed), dest_text, errno_text(errno))));
    }
    out.fd = -1;
  }
  return {};
}
}  // namespace

std::optional<LibraryArtifact> native_artifact(const Library& library, std::string_view os) {
  if (!library.natives || !library.downloads || library.natives->empty()) return std::nullopt;
  auto it = library.natives->find(std::string(os));
  if (it == library.natives->end()) return std::nullopt;
  std::string classifier = it->second;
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
  auto place = [&](const LibraryArtifact& artifact) -> Result<std::filesystem::path> {
    auto path = path_under(libraries_dir, artifact.path);
    if (!path) return fail(CoreError::download(fmt::format(fmt::runtime(kUnsafeLibraryPath), artifact.path)));
    return std::move(*path);
  };
  auto queue_if_missing = [&](const LibraryArtifact& artifact, const std::filesystem::path& path) {
    if (exists_at(path)) return;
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
      plan.class_path.push_back(path);
      queue_if_missing(artifact, path);
    }
    if (with_natives) {
      if (auto native = native_artifact(library, os)) {
        TORV_TRY(auto path, place(*native));
        queue_if_missing(*native, path);
        std::vector<std::string> exclude;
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

VoidResult extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_dir,
                           const std::vector<std::string>& exclude, const ExtractLimits& limits) {
  return extract_inner(jar, natives_dir, exclude, limits);
}

Result<std::vector<std::filesystem::path>> download_libraries(
    const download::DownloadManager& downloads, const std::vector<Library>& libraries,
    const std::filesystem::path& cache_dir, const std::optional<std::filesystem::path>& natives_dir,
    std::size_t limit, download::BatchProgress progress, std::string_view os) {
  TORV_TRY(auto plan, plan_libraries(libraries, cache_dir, natives_dir.has_value(), os));
  if (natives_dir && !plan.natives.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*natives_dir, ec);  // a failure shows when a file is created
  }
  if (plan.downloads.empty()) {
    spdlog::info(kAllLibrariesCached);
  } else {
    spdlog::info(fmt::runtime(kDownloadingLibraries), plan.missing);
    TORV_TRY_VOID(downloads.fetch_batch(std::move(plan.downloads), {limit, std::move(progress)}));
  }
  if (natives_dir) {
    for (const auto& native : plan.natives) {
      // The caller's task is already off the window thread; the unpacking runs here, one jar
      // after the other, and anything thrown on the way is reported like a failed task.
      try {
        TORV_TRY_VOID(extract_natives(native.jar, *natives_dir, native.exclude));
      } catch (const std::exception& e) {
        return fail(CoreError::launch(fmt::format(fmt::runtime(kExtractTaskFailed), e.what())));
      }
    }
  }
  return std::move(plan.class_path);
}

}  // namespace torv::minecraft
