/*
 * Rewrites log text in three passes over one copy: token patterns, then the exact home folder in
 * both slash styles, then general user-folder patterns. The passes can overlap without harm, since
 * a placeholder left by an earlier pass is either not matched again or replaced by itself. The
 * compiled patterns are the only shared state.
 */
#include "core/log/censor.hpp"

#include <re2/re2.h>

#include <array>
#include <memory>

#include "core/os/paths.hpp"
#include "core/util/utf8.hpp"

namespace torv::log {

namespace {

// Unicode white space (the White_Space property), written out: RE2's \s is ASCII only.
#define TORV_UNICODE_SPACE \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// Group 1 is the label and is kept, group 2 is the secret: "--accessToken, abc" becomes
// "--accessToken, <redacted>". The comma and bracket in the first label cover argument lists
// printed with separators. The second pattern needs at least 8 characters, so short words after
// the label stay.
constexpr std::array<const char*, 3> TOKEN_PATTERNS = {
    R"((?i)(--accessToken[ =,\]]*)([A-Za-z0-9\-_.]+))",
    R"((?i)(accessToken[ "':=]+)([A-Za-z0-9\-_.]{8,}))",
    R"((?i)(session id is[ :]*)(token:[A-Za-z0-9\-_.:]+))",
};
constexpr const char* kTokenRewrite = "\\1<redacted>";

constexpr std::array<const char*, 2> USER_PATH_PATTERNS = {
    "(?P<prefix>/(?:Users|home)/)(?P<user>[^/" TORV_UNICODE_SPACE "]+)",
    "(?i)(?P<prefix>[A-Z]:[\\\\/](?:Users)[\\\\/])(?P<user>[^\\\\/" TORV_UNICODE_SPACE "]+)",
};
// `prefix` is the first group of both patterns.
constexpr const char* kUserRewrite = "\\1<user>";

using PatternList = std::vector<std::unique_ptr<RE2>>;

PatternList compile(const auto& sources) {
  PatternList list;
  // RE2 objects cannot be copied, so the list holds them through pointers.
  for (const char* src : sources) list.push_back(std::make_unique<RE2>(src));
  return list;
}

// Compiled once, on first use, and shared read-only afterwards.
const PatternList& token_patterns() {
  static const PatternList list = compile(TOKEN_PATTERNS);
  return list;
}
const PatternList& user_path_patterns() {
  static const PatternList list = compile(USER_PATH_PATTERNS);
  return list;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  // `from` is not empty, so any match moves pos past 0; pos == 0 means no match and the text stays
  // untouched.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

std::string with_separator(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

}  // namespace

std::string censor_with_home(std::string_view text, const std::optional<std::filesystem::path>& home) {
  std::string out(text);
  for (const auto& re : token_patterns()) RE2::GlobalReplace(&out, *re, kTokenRewrite);

  if (home) {
    std::string folder = util::utf8_lossy(home->native());
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const std::size_t sep = folder.find_last_of("/\\");
    // The folder needs a parent and a name: "/home/u1" splits into "/home" and "u1", while "/root"
    // has its only separator at 0 and is skipped.
    if (sep != std::string::npos && sep != 0 && sep + 1 < folder.size()) {
      const std::string prefix = folder.substr(0, sep);
      const std::string user = folder.substr(sep + 1);
      const std::string forward = with_separator(prefix, '\\', '/');
      const std::string backward = with_separator(prefix, '/', '\\');
      // This exact pass also covers what the general patterns cannot: homes outside /home or
      // /Users, and user names with a space, where those patterns would stop at the space and
      // leave the rest.
      replace_all(out, forward + "/" + user, forward + "/<user>");
      replace_all(out, backward + "\\" + user, backward + "\\<user>");
    }
  }

  for (const auto& re : user_path_patterns()) RE2::GlobalReplace(&out, *re, kUserRewrite);
  return out;
}

std::string censor_log_line(std::string_view text) { return censor_with_home(text, os::home_folder()); }

}  // namespace torv::log
