#include "core/platform/leftovers.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace torv::platform {

namespace fs = std::filesystem;

std::optional<pid_t> leading_pid(std::string_view text, char stop) {
  const auto end = text.find(stop);
  if (end == std::string_view::npos || end == 0 ||
      !std::all_of(text.begin(), text.begin() + end, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  pid_t pid = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, pid);
  if (ec != std::errc() || ptr != text.data() + end || pid <= 0) return std::nullopt;
  return pid;
}

bool process_running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::size_t remove_files_of_dead_owners(const fs::path& folder, const TempOwner& owner_of) {
  const pid_t self = ::getpid();
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto owner = owner_of(it->path().filename().string());
    if (!owner || *owner == self || process_running(*owner)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace torv::platform
