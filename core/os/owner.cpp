#include "core/os/owner.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <vector>

#include "core/os/fd.hpp"
#include "core/os/file_lock.hpp"
#include "core/os/life_lock.hpp"
#include "core/util/hex.hpp"
#include "core/util/os_error.hpp"

namespace torv::os {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTagLength = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

bool is_tag(std::string_view text) {
  return text.size() == kTagLength && std::all_of(text.begin(), text.end(), is_hex);
}

template <class T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit) || ec != std::errc() ||
      ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The leading hex digits of the boot id (kUnknownBoot when it cannot be read).
std::string read_boot_tag() {
  auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
  if (text && text->size() >= kTagLength && is_tag(text->substr(0, kTagLength))) return text->substr(0, kTagLength);
  return std::string(kUnknownBoot);
}

// Fields 1 (the pid) and 22 (the start time) of a /proc stat file.
struct Stat {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

std::optional<Stat> read_stat(const std::string& file) {
  auto stat = read_whole_file(file);
  if (!stat) return std::nullopt;
  // "<pid> (<command>) <state> …": the command may hold spaces and parentheses, so the fields are
  // counted from the last ")"; field 22 is the 20th after it.
  const auto close = stat->rfind(')');
  const auto open = stat->find(" (");
  if (close == std::string::npos || open == std::string::npos) return std::nullopt;
  auto pid = whole_number<pid_t>(std::string_view(*stat).substr(0, open));
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int field = 3; pid && field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      auto start = whole_number<std::uint64_t>(rest.substr(0, end));
      if (!start) return std::nullopt;
      return Stat{*pid, *start};
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// A lock folder this process knows, by the id names carry for it.
struct KnownFolder {
  std::string id;
  fs::path path;
};

// What this process knows of itself, read once per process (a forked child reads it again).
struct Self {
  Owner owner;
  // This process's start time as /proc tells it, whichever pid namespace that /proc is of: what
  // a name of an older form would carry if this process had made it.
  std::uint64_t real_start = 0;
  // Whether /proc is of this process's pid namespace, so that /proc/<pid> is the process `pid`.
  bool proc_is_ours = false;
};

struct State {
  std::mutex mutex;
  std::optional<Self> self;
  // The process that tried to take its life lock (once), and the folder id of the one it took:
  // a forked child holds none of its own.
  pid_t lock_tried_by = 0;
  pid_t lock_holder = 0;
  std::string lock_id;
  std::vector<KnownFolder> folders;
};

State& state() {
  static auto* s = new State();
  return *s;
}

Self read_self(const State& st) {
  static const std::string boot = read_boot_tag();
  const pid_t pid = ::getpid();
  const auto stat = read_stat("/proc/self/stat");
  Self self;
  // Under a pid namespace that kept the host's /proc, /proc/self is this process under its host
  // pid: its start time is right but would be judged against /proc/<pid> of another process.
  self.proc_is_ours = stat && stat->pid == pid;
  self.real_start = stat ? stat->start : 0;
  const std::string nonce = util::to_hex(util::random_bytes(kTagLength / 2));
  const std::string locks = st.lock_holder == pid ? st.lock_id : std::string(kNoLockFolder);
  self.owner = Owner{pid, self.proc_is_ours ? self.real_start : 0, boot, nonce, locks};
  return self;
}

Self current_self() {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (!st.self || st.self->owner.pid != ::getpid()) st.self = read_self(st);
  return *st.self;
}

// What the life lock of `owner` says, from the lock folders of its id this process knows.
LifeLockSays ask_life_lock(const Owner& owner) {
  std::vector<fs::path> folders;
  {
    State& st = state();
    std::lock_guard lock(st.mutex);
    for (const auto& f : st.folders)
      if (f.id == owner.locks) folders.push_back(f.path);
  }
  for (const auto& folder : folders) {
    // A folder deleted or replaced since it became known is not where the name's lock is.
    if (lock_folder_id(folder) != owner.locks) continue;
    return probe_life_lock(folder, owner_tag(owner));
  }
  return LifeLockSays::Unknown;
}

// The rule for a name without a life lock: its pid, start time and boot.
bool gone_by_pid_start_and_boot(const Owner& owner, const Self& self) {
  if (owner.pid <= 0) return true;
  const auto known = [](const std::string& boot) { return !boot.empty() && boot != kUnknownBoot; };
  if (known(owner.boot) && known(self.owner.boot) && owner.boot != self.owner.boot) return true;
  if (!owner.start || *owner.start == 0) return owner.pid == self.owner.pid || !process_running(owner.pid);
  if (owner.pid == self.owner.pid) return *owner.start != self.real_start;
  // Another namespace's /proc tells of other processes under these pids.
  if (!self.proc_is_ours) return !process_running(owner.pid);
  if (auto start = process_start_time(owner.pid)) return start != owner.start;
  // No start time to compare (a /proc that hides other users' processes): the pid decides.
  return !process_running(owner.pid);
}

// "<pid>-<start>-" and then `tags` bytes of fixed-length fields, followed by `stop`.
std::optional<OwnerAt> owner_with_tags(std::string_view text, char stop, std::size_t tags) {
  const auto first = text.find('-');
  const auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::size_t end = second + 1 + tags;
  if (end >= text.size() || text[end] != stop) return std::nullopt;
  auto pid = whole_number<pid_t>(text.substr(0, first));
  auto start = whole_number<std::uint64_t>(text.substr(first + 1, second - first - 1));
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  std::vector<std::string> fields;
  for (std::size_t at = second + 1; at < end; at += kTagLength + 1) {
    const std::string_view tag = text.substr(at, kTagLength);
    if (!is_tag(tag) || (at + kTagLength < end && text[at + kTagLength] != '-')) return std::nullopt;
    fields.emplace_back(tag);
  }
  fields.resize(3);
  return OwnerAt{Owner{*pid, start, std::move(fields[0]), std::move(fields[1]), std::move(fields[2])}, end};
}

constexpr std::size_t kTodaysTags = 3 * kTagLength + 2;

}  // namespace

bool process_running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_stat(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  return stat->start;
}

Owner this_process() { return current_self().owner; }

Result<void> use_lock_folder(const fs::path& folder) {
  const int made = make_lock_folder(folder);
  auto id = lock_folder_id(folder);
  if (!id) {
    const int err = made ? made : errno;
    return fail(CoreError::io(fmt::format("Lock folder {}: {}", folder.string(), util::os_message(err))));
  }
  State& st = state();
  std::lock_guard lock(st.mutex);
  const bool known = std::any_of(st.folders.begin(), st.folders.end(),
                                 [&](const KnownFolder& f) { return f.id == *id && f.path == folder; });
  if (!known) st.folders.push_back({*id, folder});
  if (st.lock_tried_by == ::getpid()) return {};
  st.lock_tried_by = ::getpid();
  // The names this process makes carry the folder from here on; its nonce stays.
  if (!st.self || st.self->owner.pid != ::getpid()) st.self = read_self(st);
  Owner owner = st.self->owner;
  owner.locks = *id;
  TORV_TRY_VOID(take_life_lock(folder, owner_tag(owner)));
  st.lock_holder = owner.pid;
  st.lock_id = *id;
  st.self->owner = owner;
  remove_free_life_locks(folder);
  return {};
}

std::string owner_tag(const Owner& owner) {
  if (owner.nonce.empty()) return fmt::format("{}-{}-{}", owner.pid, owner.start.value_or(0), owner.boot);
  return fmt::format("{}-{}-{}-{}-{}", owner.pid, owner.start.value_or(0), owner.boot, owner.nonce, owner.locks);
}

std::string own_owner_tag() { return owner_tag(this_process()); }

std::optional<OwnerAt> leading_owner(std::string_view text, char stop) {
  return owner_with_tags(text, stop, kTodaysTags);
}

std::optional<Owner> parse_owner(std::string_view text) {
  // A stop that no owner text holds reads the whole text.
  const std::string whole = std::string(text) + '/';
  auto at = leading_owner(whole, '/');
  if (!at) return std::nullopt;
  return std::move(at->owner);
}

std::optional<OwnerAt> older_leading_owner(std::string_view text, char stop) {
  if (auto at = owner_with_tags(text, stop, kTagLength)) return at;
  const auto end = text.find(stop);
  if (end == std::string_view::npos) return std::nullopt;
  auto pid = whole_number<pid_t>(text.substr(0, end));
  if (!pid || *pid <= 0) return std::nullopt;
  return OwnerAt{Owner{*pid, std::nullopt, {}, {}, {}}, end};
}

bool owner_gone(const Owner& owner) {
  const Self self = current_self();
  if (!owner.nonce.empty() && owner.pid == self.owner.pid && owner.nonce == self.owner.nonce) return false;
  if (!owner.nonce.empty() && owner.locks != kNoLockFolder) return ask_life_lock(owner) == LifeLockSays::Gone;
  return gone_by_pid_start_and_boot(owner, self);
}

}  // namespace torv::os
