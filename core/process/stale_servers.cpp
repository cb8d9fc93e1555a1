#include "core/process/stale_servers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/os/fd.hpp"
#include "core/os/files.hpp"
#include "core/util/os_error.hpp"

namespace torv::process {

namespace {

constexpr std::string_view kNoGui = "--nogui";

std::optional<pid_t> parse_pid(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The NUL-separated arguments of /proc/<pid>/cmdline; none when it cannot be read (the process
// ended, or belongs to someone else and is hidden). A process that ends between the open and the
// read makes the read fail (ESRCH): that too is "none", never an exception out of a scan.
std::optional<std::vector<std::string>> read_command_line(const std::filesystem::path& proc_dir) {
  auto read = os::read_whole_file(proc_dir / "cmdline");
  if (!read) return std::nullopt;
  const std::string& raw = *read;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t nul = raw.find('\0', start);
    if (nul == std::string::npos) nul = raw.size();
    args.emplace_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

bool owned_by_us(const std::filesystem::path& proc_dir) {
  struct stat st {};
  return ::stat(proc_dir.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool matches(const std::filesystem::path& proc_dir, const std::filesystem::path& root) {
  auto args = read_command_line(proc_dir);
  return args && is_test_server_command_line(*args, root);
}

// Opens a pidfd first, then checks the command line again: the pid may have been reused
// between the scan and now, and the pidfd pins the process the check saw.
bool kill_if_still_matching(pid_t pid, const std::filesystem::path& proc_dir, const std::filesystem::path& root) {
  const os::Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (!pidfd.valid()) return false;
  return matches(proc_dir, root) && ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

}  // namespace

bool is_test_server_command_line(const std::vector<std::string>& args, const std::filesystem::path& root) {
  std::string inside = root.string();
  while (inside.size() > 1 && inside.back() == '/') inside.pop_back();
  inside.push_back('/');
  bool nogui = false, under_root = false;
  for (const auto& a : args) {
    nogui = nogui || a == kNoGui;
    under_root = under_root || a.find(inside) != std::string::npos;
  }
  return nogui && under_root;
}

Result<std::size_t> stop_stale_test_servers(const std::filesystem::path& root, const std::filesystem::path& proc) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) absolute = root;
  DIR* dir = ::opendir(proc.c_str());
  if (!dir) return fail(CoreError::server(fmt::format(kScanStaleServersMessage, util::os_error_text(errno))));
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = parse_pid(entry->d_name);
    if (!pid || *pid == self) continue;
    auto proc_dir = proc / entry->d_name;
    if (owned_by_us(proc_dir) && matches(proc_dir, absolute)) found.push_back(*pid);
  }
  ::closedir(dir);
  std::size_t count = 0;
  for (pid_t pid : found) count += kill_if_still_matching(pid, proc / std::to_string(pid), absolute);
  return count;
}

}  // namespace torv::process
