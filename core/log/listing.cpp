/*
 * Finds log and crash-report files below a game folder, and works out from the stored profile and
 * instance rows which such folders exist. list_log_files walks kLogFolders, drops folders that
 * resolve_log_folder rejects, lets scan_log_dir append to one shared vector and sorts the result.
 * known_log_folders puts the stored roots through the same resolve_log_folder check, so listing
 * and reading agree on what is allowed. Nothing is kept between calls, and rows are copied out of
 * the database callbacks before the file system is touched.
 */
#include "core/log/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <tuple>

#include "core/os/confine.hpp"
#include "core/profile/store.hpp"
#include "core/state/db.hpp"
#include "core/util/utf8.hpp"

namespace torv::log {

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr close the directory stream on each early return of scan_log_dir. unique_ptr
// skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::int64_t whole_seconds_since_epoch(const struct stat& st) {
  // Fractions are dropped and times before 1970 read as 0.
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

}  // namespace

Result<void> scan_log_dir(const fs::path& dir, bool is_crash_report, std::vector<LogFileEntry>& out) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return fail(CoreError::io_errno(errno));
  // The descriptor is borrowed from the stream: it must not be closed on its own and is valid only
  // while `d` lives.
  const int dfd = ::dirfd(d.get());
  for (;;) {
    // readdir returns null both at the end and on failure, and only a failure sets errno. Without
    // this reset an older errno value would turn a normal end into an error.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return fail(CoreError::io_errno(errno));
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // The name is looked up relative to the open directory, so renaming the folder during the scan
    // does not divert it. AT_SYMLINK_NOFOLLOW makes `st` describe a link itself; otherwise the
    // S_ISLNK test below could never match.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A game rotating its logs may remove a file between enumeration and this look-up; a
      // file that is gone is simply not listed.
      if (errno == ENOENT) continue;
      return fail(CoreError::io_errno(errno));
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) continue;  // sockets, pipes, devices are no log files
    const fs::path full = dir / fs::path(std::string(name));
    // `dir` is used as passed in, so symbolic links in the folder path stay in the listed path;
    // resolve_log_file resolves them when the file is opened.
    out.push_back(LogFileEntry{
        .path = util::utf8_lossy(full.native()),
        .name = util::utf8_lossy(name),
        .size = static_cast<std::uint64_t>(st.st_size),
        .modified = whole_seconds_since_epoch(st),
        .is_crash_report = is_crash_report,
    });
  }
  return {};
}

std::optional<fs::path> resolve_log_folder(const fs::path& folder, const fs::path& data_dir) {
  std::error_code ec;
  // canonical needs an existing path, so a missing folder sets `ec` and yields none, the same
  // answer as a folder outside the data directory.
  fs::path resolved = fs::canonical(folder, ec);
  if (ec || !os::resolves_under(data_dir, resolved)) return std::nullopt;
  return resolved;
}

Result<std::vector<LogFileEntry>> list_log_files(const fs::path& root, const fs::path& data_dir) {
  std::vector<LogFileEntry> entries;
  for (const auto& folder : kLogFolders) {
    const fs::path dir = root / folder.relative;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) continue;       // missing or not queryable: skipped silently
    if (!resolve_log_folder(dir, data_dir)) continue;  // the reader would refuse its files
    TORV_TRY_VOID(scan_log_dir(dir, folder.is_crash_report, entries));
  }
  // The comparison must stay strict, since `>=` would break the ordering the sort requires. Times
  // 50, 90, 50 come out as 90 and then both 50s in scanning order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogFileEntry& a, const LogFileEntry& b) { return a.modified > b.modified; });
  return entries;
}

Result<std::optional<fs::path>> find_instance_dir(state::Database& db, std::string_view id) {
  using Row = std::tuple<std::string, std::string>;
  TORV_TRY(std::vector<Row> rows, db.with([](state::Connection& c) {
    return c.query_all<Row>("SELECT id, instance_dir FROM instance ORDER BY updated_at DESC");
  }));
  for (auto& [row_id, dir] : rows) {
    if (row_id == id) return std::optional<fs::path>(fs::path(dir));
  }
  // A missing row is a success holding nothing; list_instance_log_files turns it into the
  // not-found error.
  return std::optional<fs::path>{};
}

Result<std::optional<fs::path>> find_profile_game_dir(state::Database& db, std::string_view id) {
  TORV_TRY(std::optional<profile::Profile> found,
           db.with([&](state::Connection& c) { return profile::get_profile(c, id); }));
  if (!found) return std::optional<fs::path>{};
  return std::optional<fs::path>(fs::path(found->game_dir));
}

Result<std::vector<LogFileEntry>> list_instance_log_files(state::Database& db, const fs::path& data_dir,
                                                          std::string_view id) {
  TORV_TRY(std::optional<fs::path> dir, find_instance_dir(db, id));
  if (!dir) return fail(CoreError::not_found(fmt::format(kInstanceNotFound, id)));
  return list_log_files(*dir, data_dir);
}

fs::path profile_log_root(const fs::path& game_dir) {
  // Trailing separators do not make a component of their own.
  std::string text = game_dir.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // With the separators gone, "/data/p1/.minecraft/" has the parent "/data/p1", to which
  // ".minecraft/logs" can be joined. Left in place, the slash would make parent_path return
  // "/data/p1/.minecraft" instead.
  const fs::path dir(text);
  const fs::path parent = dir.parent_path();
  // A bare relative name has an empty parent and "/" is its own parent; both give back the
  // directory as received.
  if (parent.empty() || parent == dir) return game_dir;
  return parent;
}

Result<std::vector<fs::path>> known_log_folders(state::Database& db, const fs::path& data_dir) {
  using Rows = std::pair<std::vector<std::string>, std::vector<std::string>>;
  TORV_TRY(Rows rows, db.with([](state::Connection& c) -> Result<Rows> {
    TORV_TRY(auto games, c.query_all<std::string>("SELECT game_dir FROM profile"));
    TORV_TRY(auto instances, c.query_all<std::string>("SELECT instance_dir FROM instance"));
    return Rows{std::move(games), std::move(instances)};
  }));
  std::vector<fs::path> roots;
  for (const auto& g : rows.first) roots.push_back(profile_log_root(g));
  for (const auto& i : rows.second) roots.emplace_back(i);

  std::vector<fs::path> folders;
  for (const auto& root : roots) {
    for (const auto& folder : kLogFolders) {
      std::error_code ec;
      const auto resolved = resolve_log_folder(root / folder.relative, data_dir);
      if (!resolved || !fs::is_directory(*resolved, ec)) continue;
      // Comparing resolved paths merges roots that reach one folder by different routes, such as
      // two profiles whose game directories share a parent.
      if (std::find(folders.begin(), folders.end(), *resolved) == folders.end()) folders.push_back(*resolved);
    }
  }
  return folders;
}

}  // namespace torv::log
