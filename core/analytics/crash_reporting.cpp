#include "core/analytics/crash_reporting.hpp"

#include <spdlog/spdlog.h>

#include <cctype>

namespace torv::analytics {

std::optional<Dsn> parse_dsn(std::string_view text) {
  Dsn d;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  d.scheme = std::string(text.substr(0, sep));
  if (d.scheme != "https" && d.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  auto at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  if (key.size() != 32) return std::nullopt;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  d.public_key = std::string(key);
  rest = rest.substr(at + 1);
  auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  d.host = std::string(rest.substr(0, slash));
  std::string_view project = rest.substr(slash + 1);
  if (project.empty()) return std::nullopt;
  for (char c : project)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  d.project_id = std::string(project);
  return d;
}

namespace {

// The delivering client arrives with the telemetry subsystem; until then an active reporter
// keeps the release and key and logs what it would report at debug level.
class LoggingReporter : public CrashReporter {
 public:
  LoggingReporter(std::optional<Dsn> dsn, std::string release) : dsn_(std::move(dsn)), release_(std::move(release)) {}
  bool active() const override { return dsn_.has_value(); }
  std::string release() const override { return release_; }
  void capture_launch_error(const LaunchErrorReport& report) override {
    if (!dsn_) return;
    spdlog::debug("crash report (launch_error {}): {}", report.code, report.title);
  }

 private:
  std::optional<Dsn> dsn_;
  std::string release_;
};

}  // namespace

std::shared_ptr<CrashReporter> start_crash_reporting(std::string_view dsn, std::string_view release) {
  return std::make_shared<LoggingReporter>(parse_dsn(dsn), std::string(release));
}

}  // namespace torv::analytics
