/*
 * Adds up file sizes below the data folders and deletes the cache or one instance folder.
 * Measuring recurses into one flat list of sizes, sums it in bytes and scales to MiB last; it runs
 * on the calling thread and reports no errors. Deleting checks that the folder exists, then goes
 * through on_pool, which turns an exception into an error code, so both deleters have a single
 * failure path.
 */
#include "core/cleanup/disk_usage.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "core/runtime/blocking.hpp"

namespace torv::cleanup {

namespace fs = std::filesystem;

namespace {

using DirKey = std::pair<dev_t, ino_t>;

// on_path holds device and inode of the folders between the root and this one, not of every folder
// seen. Two separate links to one folder are therefore both walked and counted, while a link to a
// parent stops at once.
void walk(const fs::path& dir, std::set<DirKey>& on_path, std::vector<std::uint64_t>& out) {
  struct stat self {};
  if (::stat(dir.c_str(), &self) != 0) return;
  const DirKey key{self.st_dev, self.st_ino};
  if (!on_path.insert(key).second) return;  // a link back into the current descent path

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path full = dir / it->path().filename();
      std::error_code tec;
      // A dangling link gives false here and falls through to lstat, which adds the size of the
      // link itself.
      if (fs::is_directory(full, tec)) {  // through links
        walk(full, on_path, out);
        continue;
      }
      // The entry's own size: a link to a file counts as the link, not its target.
      struct stat st {};
      if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        out.push_back(static_cast<std::uint64_t>(st.st_size));
    }
  }
  // Also reached when listing failed, so the key never outlives this call and a sibling link can
  // still enter the folder.
  on_path.erase(key);
}

std::uint64_t total_bytes(const fs::path& dir) {
  std::uint64_t sum = 0;
  for (auto s : folder_size_walk(dir)) sum += s;
  return sum;
}

// 1572864 bytes give 1.5.
double to_mb(std::uint64_t bytes) { return static_cast<double>(bytes) * (1.0 / 1048576.0); }

bool exists_through_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Runs the work on the blocking pool when there is one; a pool that never delivers counts as
// a failed file operation.
std::error_code on_pool(runtime::Runtime* rt, const std::function<std::error_code()>& work) {
  try {
    return runtime::run_blocking(rt, work);
  } catch (...) {
    return std::make_error_code(std::errc::operation_canceled);
  }
}

std::string error_text(const std::error_code& ec) {
  if (ec == std::errc::operation_canceled) return runtime::kBackgroundTaskFailed;
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::error_code remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);  // unlinks symlinks without following them
  return ec;
}

}  // namespace

std::vector<std::uint64_t> folder_size_walk(const fs::path& dir) {
  std::vector<std::uint64_t> out;
  std::set<DirKey> on_path;
  walk(dir, on_path, out);
  return out;
}

DiskUsage measure_disk_usage(const fs::path& data_dir) {
  const std::uint64_t instances = total_bytes(data_dir / "instances");
  const std::uint64_t cache = total_bytes(data_dir / "cache");
  const std::uint64_t java = total_bytes(data_dir / "java");
  return DiskUsage{to_mb(instances), to_mb(cache), to_mb(java), to_mb(instances + cache + java)};
}

Result<void> clear_download_cache(const fs::path& data_dir, runtime::Runtime* rt) {
  const fs::path cache = data_dir / "cache";
  if (!exists_through_links(cache)) return {};
  // If `cache` is itself a link, only the link goes and its target stays.
  if (auto ec = on_pool(rt, [&] { return remove_tree(cache); }))
    return fail(CoreError::instance(fmt::format("Clear cache: {}", error_text(ec))));
  for (const char* sub : {"assets", "libraries", "versions"}) {
    (void)on_pool(rt, [&] {
      std::error_code ec;
      // Creates missing parents too, so the first round brings `cache` back. Results are dropped:
      // the cache is already emptied, and a failed creation does not turn that into an error.
      fs::create_directories(cache / sub, ec);
      return ec;
    });
  }
  return {};
}

Result<void> remove_instance_dir(const fs::path& dir, runtime::Runtime* rt) {
  if (!exists_through_links(dir)) return {};
  if (auto ec = on_pool(rt, [&] { return remove_tree(dir); }))
    return fail(CoreError::instance(fmt::format("Delete instance dir: {}", error_text(ec))));
  return {};
}

}  // namespace torv::cleanup
