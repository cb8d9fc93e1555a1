/*
 * Marks files with the process that made them and later tells whether that process is gone, so its
 * leftovers can be deleted. A process id alone may be reused, so the mark joins it with the
 * process's start time and a piece of the boot id. this_process supplies these, owner_tag writes
 * them into a name, parse_owner and its callers read them back, and owner_gone compares them with
 * what /proc and kill report now. The writing and reading sides must agree on the format, or
 * marked files are no longer recognised.
 */
#include "core/platform/leftovers.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "core/platform/files.hpp"

namespace torv::platform {

namespace fs = std::filesystem;

namespace {

// parse_owner and leading_owner find the end of a tag by this length, so changing it makes names
// already on disk unreadable in this form.
constexpr std::size_t kBootTagLength = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lowercase only, and used both when the tag is made and when it is parsed, so whatever is written
// reads back.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// from_chars alone would accept "-5" for a signed type and stop quietly at the "x" of "12x"; the
// digit test and the end test refuse both. A number too large for T gives none as well.
template <class T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit) || ec != std::errc() ||
      ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The leading hex digits of the boot id ("0…" when it cannot be read: every instance of such a
// machine then shares one boot, and start times still tell them apart).
std::string read_boot_tag() {
  // Starts at full length, so the tag has the length the parsers expect even when the boot id is
  // unreadable.
  std::string tag(kBootTagLength, '0');
  auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
  if (text && text->size() >= kBootTagLength &&
      std::all_of(text->begin(), text->begin() + kBootTagLength, [](char c) { return is_hex(c); }))
    tag = text->substr(0, kBootTagLength);
  return tag;
}

}  // namespace

// With stop '-', "412-k" gives 412, while "412", "-k" and "0-k" give none.
std::optional<pid_t> leading_pid(std::string_view text, char stop) {
  const auto end = text.find(stop);
  if (end == std::string_view::npos) return std::nullopt;
  auto pid = whole_number<pid_t>(text.substr(0, end));
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
// belongs to another user. Ids of 0 and below must not reach kill, which takes them as process
// groups.
bool process_running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The kernel counts this in clock ticks since boot, so within one boot it tells a process from a
// later one that got the same id.
std::optional<std::uint64_t> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_whole_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  // "<pid> (<command>) <state> …": the command may hold spaces and parentheses, so the fields are
  // counted from the last ")"; field 22 is the 20th after it.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  // The text behind the ")" starts with field 3, the state. Each round skips spaces and then one
  // field. The min calls turn a failed find into the end of the text, so a line that is too short
  // ends in an empty field and gives none.
  for (int field = 3; field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) return whole_number<std::uint64_t>(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

Owner this_process() {
  static std::mutex mutex;
  static std::optional<Owner> known;
  std::lock_guard lock(mutex);
  const pid_t pid = ::getpid();
  // The answer is kept per process id: a forked child has a different one and must not go on using
  // its parent's start time.
  if (!known || known->pid != pid) {
    // Read once, as the boot id cannot change while the process lives.
    static const std::string boot = read_boot_tag();
    known = Owner{pid, process_start_time(pid).value_or(0), boot};
  }
  return *known;
}

// A missing start is written as 0 so that the tag keeps its three parts, for example
// "412-98765-0a1b2c3d".
std::string owner_tag(const Owner& owner) {
  return fmt::format("{}-{}-{}", owner.pid, owner.start.value_or(0), owner.boot);
}

std::string own_owner_tag() { return owner_tag(this_process()); }

std::optional<Owner> parse_owner(std::string_view text, bool older_form) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) {
    auto pid = older_form ? whole_number<pid_t>(text) : std::nullopt;
    if (!pid || *pid <= 0) return std::nullopt;
    // The absent start marks the older form, and owner_gone then goes by the process id alone.
    return Owner{*pid, std::nullopt, {}};
  }
  const auto second = text.find('-', first + 1);
  // In "412-98765-0a1b2c3d" the second dash is at index 9, and 9 + 1 + 8 is the full length of 18.
  // Anything longer or shorter is refused.
  if (second == std::string_view::npos || text.size() != second + 1 + kBootTagLength) return std::nullopt;
  auto pid = whole_number<pid_t>(text.substr(0, first));
  auto start = whole_number<std::uint64_t>(text.substr(first + 1, second - first - 1));
  const std::string_view boot = text.substr(second + 1);
  if (!pid || *pid <= 0 || !start || !std::all_of(boot.begin(), boot.end(), is_hex)) return std::nullopt;
  return Owner{*pid, start, std::string(boot)};
}

std::optional<OwnerAt> leading_owner(std::string_view text, char stop, bool older_form) {
  // "<pid>-<start>-<boot><stop>": the boot tag has a fixed length, so `stop` may be "-" too.
  const auto first = text.find('-');
  // A dash that is not found passes npos on to end, which fails the size test below and leaves
  // only the older reading. For "412-98765-0a1b2c3d-x" end is 18, where the stop must be.
  const auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
  const auto end = second == std::string_view::npos ? second : second + 1 + kBootTagLength;
  if (end < text.size() && text[end] == stop)
    if (auto owner = parse_owner(text.substr(0, end), false)) return OwnerAt{std::move(*owner), end};
  if (!older_form) return std::nullopt;
  if (auto pid = leading_pid(text, stop)) return OwnerAt{Owner{*pid, std::nullopt, {}}, text.find(stop)};
  return std::nullopt;
}

// The tag itself holds no dot, so read_owned_file_name can find it behind the last dot once the
// suffix is cut off.
std::string owned_file_name(std::string_view stem, std::string_view suffix) {
  return fmt::format("{}.{}{}", stem, own_owner_tag(), suffix);
}

std::optional<OwnedName> read_owned_file_name(std::string_view name, std::string_view prefix, std::string_view suffix,
                                              bool older_forms) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // The last dot is used because the stem may contain dots: "my.file.412-98765-0a1b2c3d" splits
  // into "my.file" and the tag. A dot at the very start would leave an empty stem and is not
  // accepted.
  const auto dot = rest.rfind('.');
  if (dot != std::string_view::npos && dot > 0)
    if (auto owner = parse_owner(rest.substr(dot + 1), older_forms)) return OwnedName{rest.substr(0, dot), *owner};
  if (older_forms && dot == std::string_view::npos) return OwnedName{rest, Owner{}};
  return std::nullopt;
}

// The order matters: start times are comparable only within one boot, so the boot is checked
// before them.
bool owner_gone(const Owner& owner) {
  if (owner.pid <= 0) return true;
  const Owner self = this_process();
  // Without a start time, a name with this process's own id is taken as left by an earlier process
  // that had the same id.
  if (!owner.start) return owner.pid == self.pid || !process_running(owner.pid);
  if (owner.boot != self.boot) return true;
  // Same boot and same id but another start time means the id was reused, so the file is not this
  // process's.
  if (owner.pid == self.pid) return owner.start != self.start;
  if (auto start = process_start_time(owner.pid)) return start != owner.start;
  // No start time to compare (a /proc that hides other users' processes): the pid decides.
  return !process_running(owner.pid);
}

std::size_t remove_files_of_dead_owners(const fs::path& folder, const TempOwner& owner_of) {
  std::size_t removed = 0;
  std::error_code ec;
  // The parent path of a bare file name is empty, which here stands for the current folder.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto owner = owner_of(it->path().filename().string());
    // A name that owner_of does not recognise is left alone, as is one whose owner still runs.
    if (!owner || !owner_gone(*owner)) continue;
    std::error_code type_ec;
    // is_regular_file follows links, so links are excluded separately; folders and links stay even
    // when their owner is gone.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    // Only files really removed are counted; one that cannot be unlinked is passed over and the
    // walk goes on.
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace torv::platform
