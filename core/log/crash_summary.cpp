#include "core/log/crash_summary.hpp"

#include "core/log/censor.hpp"
#include "core/util/utf8.hpp"

namespace torv::log {

namespace {

constexpr std::string_view kUnknownException = "Unknown exception";
constexpr std::string_view kDescription = "Description:";
constexpr std::string_view kTime = "Time:";
constexpr std::string_view kVersion = "Minecraft Version:";

std::string rest(std::string_view t, std::string_view key) {
  return std::string(util::trim_unicode(t.substr(key.size())));
}

}  // namespace

CrashSummary summarize_crash_report(std::string_view text) {
  CrashSummary s;
  bool awaiting_exception = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const std::string_view t = util::trim_unicode(raw);

    if (t.starts_with(kDescription)) {
      s.description = rest(t, kDescription);
      awaiting_exception = false;
    } else {
      if (t.starts_with(kTime)) {
        s.timestamp = rest(t, kTime);
      } else if (t.starts_with(kVersion)) {
        s.mc_version = rest(t, kVersion);
      } else if (s.exception.empty() &&
                 (t.starts_with("java.") || t.starts_with("net.minecraft") || t.starts_with("org."))) {
        s.exception = std::string(t);
      }
      if (awaiting_exception && !t.empty() && s.exception.empty()) {
        s.exception = std::string(t);
        awaiting_exception = false;
      }
    }
    if (t == kDescription) awaiting_exception = true;

    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (s.exception.empty()) s.exception = std::string(kUnknownException);
  // A crash's description and exception quote the game's arguments and paths (an access token,
  // the user's home folder): the summary goes to the window, the local API and the platform,
  // so every field is redacted as the log viewer redacts the report itself.
  s.description = censor_log_line(s.description);
  s.exception = censor_log_line(s.exception);
  if (s.mc_version) s.mc_version = censor_log_line(*s.mc_version);
  if (s.timestamp) s.timestamp = censor_log_line(*s.timestamp);
  return s;
}

}  // namespace torv::log
