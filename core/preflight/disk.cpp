/*
 * Checks whether the volume that holds a path has enough free space and words the result for the
 * user. check_disk_space finds a folder that exists, asks the given query for its volume's figures
 * and lets judge_free_space choose between no message, a warning and an error. The judgement is
 * kept apart from the system calls, so it depends on a byte count alone.
 */
#include "core/preflight/disk.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/util/os_error.hpp"

namespace torv::preflight {

namespace {

constexpr const char* kDiskProbeFailed = "disk check failed to probe {}: {}";

// One digit after the point; glibc rounds the exact binary value, so a true tie (2.25) goes
// to the even digit.
std::string gib_text(std::uint64_t bytes) {
  // Divides by 2^30, so the "GB" of the messages are binary: 1610612736 bytes read "1.5". The
  // largest 64-bit count gives 13 characters, well within the buffer.
  const double g = static_cast<double>(bytes) / 1073741824.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", g);
  return buf;
}

}  // namespace

Result<VolumeSpace> query_free_disk_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) {
    // Saved at once, because a later library call may overwrite errno.
    const int err = errno;
    return fail(CoreError::io_errno(err));
  }
  VolumeSpace v;
  // f_bavail: blocks free to unprivileged users, which is what the launcher can use.
  v.available_bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  // Both block counts are in units of f_frsize, not f_bsize, and are widened before multiplying so
  // that a narrow type cannot overflow. 1000000 blocks of 4096 bytes make 4096000000.
  v.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_frsize);
  v.cluster_bytes = static_cast<std::uint64_t>(st.f_frsize);
  return v;
}

// Climbs to the nearest ancestor that stat can reach, since the folder may not have been created
// yet. If just "/data" exists, "/data/torv/worlds" gives "/data"; a relative "a/b" with neither
// part present runs out of parents and gives ".".
std::filesystem::path disk_probe_path(const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  while (true) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;               // follows links
    if (!candidate.has_relative_path() && candidate.has_root_path()) break;  // the root failed
    std::filesystem::path parent = candidate.parent_path();
    // An empty parent ends a relative path, and a parent equal to its child would loop for ever.
    if (parent.empty() || parent == candidate) break;
    candidate = parent;
  }
  return ".";
}

// Both limits are inclusive: exactly kMinimumFreeBytes still gives the "low_disk" warning, and one
// byte less gives "no_disk". The exact count goes into the last field, as the text shows a rounded
// one.
std::optional<FriendlyError> judge_free_space(std::uint64_t a) {
  if (a >= kComfortableFreeBytes) return std::nullopt;
  if (a >= kMinimumFreeBytes) {
    return FriendlyError{
        "low_disk",
        "Low disk space",
        fmt::format("You have {} GB free. Minecraft + mod assets can easily use several GB.", gib_text(a)),
        "Keep an eye on free space \u2014 you may need to clear some out if the launch fails.",
        std::nullopt,
        fmt::format("available_bytes={}", a)};
  }
  return FriendlyError{"no_disk",
                       std::string(kNoDiskTitle),
                       fmt::format("Torv needs at least 2 GB free to download Minecraft and the Java runtime. Only "
                                   "{} GB is available.",
                                   gib_text(a)),
                       std::string(kNoDiskRemediation),
                       std::nullopt,
                       fmt::format("available_bytes={}", a)};
}

// No value means either enough space or a volume that could not be probed; the latter is logged
// and does not stop the launch by itself.
std::optional<FriendlyError> check_disk_space(const std::filesystem::path& path, const VolumeQuery& query) {
  const std::filesystem::path probe = disk_probe_path(path);
  auto space = query(probe);
  if (!space) {
    spdlog::warn(kDiskProbeFailed, probe.string(), space.error().message());
    return std::nullopt;
  }
  return judge_free_space(space->available_bytes);
}

}  // namespace torv::preflight
