/*
 * Works out Java majors from two kinds of text, a game version and the output of `java -version`,
 * and runs a runtime with one variable taken out of its environment. Both readings go through the
 * same digit helpers, which answer none for text they cannot read, and each caller decides what
 * none means. No state is kept between calls.
 */
#include "core/jre/version.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "core/util/text.hpp"

namespace torv::jre {

namespace {

// The leading run of ASCII digits as a u32; none when empty or too large.
std::optional<std::uint32_t> leading_u32(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + n, v);
  // A run above 4294967295 makes from_chars report an error, so it counts as unreadable instead of
  // wrapping.
  if (ec != std::errc() || p != s.data() + n) return std::nullopt;
  return v;
}

// The whole text as a plain u32 (digits only).
std::optional<std::uint32_t> whole_u32(std::string_view s) {
  if (!util::all_digits(s)) return std::nullopt;
  return leading_u32(s);
}

}  // namespace

std::uint32_t required_java_major(std::string_view version) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > version.size()) break;
    std::size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    parts[i] = leading_u32(part).value_or(0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::uint32_t a = parts[0], b = parts[1], c = parts[2];
  // Tested from the newest need down, so each line relies on the ones above having failed: 1.20.5
  // gives 21, 1.20.4 falls through to 17, and 1.16.5 to 8.
  if (a > 25 || (a == 1 && b > 25)) return 25;
  if (b > 20 || (b == 20 && c > 4)) return 21;
  if (b > 16) return 17;
  return 8;
}

std::optional<std::uint32_t> parse_java_version_output(std::string_view output) {
  constexpr std::string_view kMarker = "version \"";
  std::size_t at = output.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = output.substr(at + kMarker.size());
  if (std::size_t next = v.find(kMarker); next != std::string_view::npos) v = v.substr(0, next);
  if (std::size_t quote = v.find('"'); quote != std::string_view::npos) v = v.substr(0, quote);
  auto major = leading_u32(v);
  if (!major) return std::nullopt;
  // Old runtimes put the major second: "1.8.0_392" leads with 1, so the 8 after the dot is the
  // answer, while "21.0.3" is settled here.
  if (*major != 1) return major;
  std::size_t dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view second = v.substr(dot + 1);
  second = second.substr(0, second.find('.'));
  return whole_u32(second);
}

process::Environment java_environment() {
  process::Environment env = process::Environment::inherited();
  env.remove.emplace_back(kJavaOptionsVar);
  return env;
}

Result<process::RunOutput> run_java(const std::string& java, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) {
  return process::run_capture(java, args, timeout, java_environment());
}

}  // namespace torv::jre
