/*
 * Picks the data folder from the environment and creates it with its sub-folders. An unset, empty
 * or non-UTF-8 variable counts as no answer and the next source is tried, down to a folder under
 * the working directory. resolve_data_dir only names the path; prepare_data_dir makes it.
 */
#include "core/os/paths.hpp"

#include <pwd.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/util/utf8.hpp"

namespace torv::os {

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!util::is_valid_utf8(s)) return std::nullopt;
  return s;
}

fs::path current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(exe.native()).ends_with(kDeleted))
    exe = fs::path(exe.native().substr(0, exe.native().size() - kDeleted.size()));
  return exe;
}

std::optional<fs::path> home_folder() {
  if (auto h = env_var("HOME"); h && !h->empty()) return fs::path(*h);
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  // A user without an entry gives 0 with a null res, hence both tests. pw_dir points into buf, so
  // the path is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return fs::path(res->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_folder() {
  // A relative XDG_DATA_HOME is passed over, while a relative TORV_DATA_DIR is accepted.
  if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty() && fs::path(*x).is_absolute()) return fs::path(*x);
  if (auto h = home_folder()) return *h / ".local" / "share";
  return std::nullopt;
}

fs::path resolve_data_dir() {
  if (auto d = env_var("TORV_DATA_DIR"); d && !d->empty()) return fs::path(*d);
  if (auto base = user_data_folder()) return *base / "Torv";
  return fs::path(".") / "Torv";
}

const std::vector<std::string>& data_subfolders() {
  // "cache" needs no entry: it is created as the parent of "cache/assets".
  static const std::vector<std::string> folders = {
      "java", "cache/assets", "cache/libraries", "cache/versions", "instances", "profiles", "logs"};
  return folders;
}

namespace {

// mkdir -p with mode 0700 for every folder it creates.
Result<void> create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  // Parents come first: with only "a" present, "a/b/c" makes "a/b", then "a/b/c". The root is its
  // own parent and a bare relative name has an empty one; both end the recursion.
  if (!parent.empty() && parent != dir && !fs::exists(parent, ec)) {
    if (auto r = create_private_dirs(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Another process may create the folder after the check above, which counts as success; a
    // plain file of that name still fails.
    if (err == EEXIST && fs::is_directory(dir, ec)) return {};
    return fail(CoreError::io_errno(err));
  }
  return {};
}

}  // namespace

Result<void> prepare_data_dir(const fs::path& dir) {
  if (auto r = create_private_dirs(dir); !r) return r;
  struct stat st {};
  // 077 covers the group and other bits: 0755 leaves 055 and warns, 0700 leaves 0.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    spdlog::warn("Data directory {} is accessible to other users (mode {:o}); tighten it with chmod 700", dir.string(),
                 st.st_mode & 0777);
  }
  for (const auto& sub : data_subfolders()) {
    (void)create_private_dirs(dir / sub);
  }
  return {};
}

}  // namespace torv::os
