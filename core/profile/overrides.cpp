/*
 * Checks the override settings before they are stored and turns the stored texts into launch
 * values. The launch side does not report bad input: unusable environment lines are dropped and an
 * unreadable heap setting falls back to the default.
 */
#include "core/profile/overrides.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/util/utf8.hpp"

namespace torv::profile {
namespace {

// The words between runs of Unicode white space (no quoting: a word never holds a space).
std::vector<std::string> split_words(std::string_view s) {
  // Decodes UTF-8 by hand to recognise white space beyond ASCII. The bytes C2 A0 give length 2,
  // then (0x02 << 6) | 0x20 = 0xA0, a no-break space, which splits words.
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is taken as one byte, which keeps the reads below
    // in bounds.
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (util::is_unicode_whitespace(cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied explicitly.
      current.clear();
    } else {
      current.append(s.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

std::optional<std::string> validate_overrides(const ProfileOverrides& o) {
  if (o.memory_mb && (*o.memory_mb < kMinMemoryMb || *o.memory_mb > kMaxMemoryMb)) return kMemoryRangeMessage;
  // Both limits are allowed values, and an unset size passes.
  auto bad_px = [](const std::optional<std::uint32_t>& v) { return v && (*v < kMinWindowPx || *v > kMaxWindowPx); };
  if (bad_px(o.window_width) || bad_px(o.window_height)) return kWindowRangeMessage;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_env_var_line(std::string_view line) {
  auto t = util::trim_unicode(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  // Only the first '=' splits: "A=b=c" gives "A" and "b=c", and "A=" gives an empty value.
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto key = util::trim_unicode(t.substr(0, eq));
  if (key.empty()) return std::nullopt;
  auto value = util::trim_unicode(t.substr(eq + 1));
  return std::pair{std::string(key), std::string(value)};
}

LaunchOverrides profile_launch_overrides(const Profile& p) {
  LaunchOverrides out;
  if (p.java_args) out.jvm_args = split_words(*p.java_args);
  if (p.env_vars) {
    std::string_view rest = *p.env_vars;
    while (true) {
      auto nl = rest.find('\n');
      auto line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto pair = parse_env_var_line(line)) out.env.push_back(std::move(*pair));
      // Tested after parsing, so a last line without a newline still counts.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  out.window_width = p.window_width;
  out.window_height = p.window_height;
  out.fullscreen = p.fullscreen.value_or(false);
  return out;
}

std::uint32_t heap_size_mb(const Profile& p, const std::optional<std::string>& allocated_ram_setting) {
  if (p.memory_mb) return *p.memory_mb;
  if (allocated_ram_setting) {
    // Decimal digits with an optional leading '+', nothing else (no spaces, no sign '-').
    std::string_view s = *allocated_ram_setting;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number that fits: "+2048" gives 2048, while "2g", "" and
    // "4294967296" fall through to the default.
    if (!s.empty() && s.front() != '-' && ec == std::errc() && ptr == s.data() + s.size()) return v;
  }
  return kDefaultHeapMb;
}

std::vector<std::string> heap_jvm_args(std::uint32_t heap_mb) {
  // Whole-number division: 4096 gives -Xmx4096m and -Xms2048m.
  return {fmt::format("-Xmx{}m", heap_mb), fmt::format("-Xms{}m", heap_mb / 2)};
}

}  // namespace torv::profile
