#pragma once
// Crash and launch-error reporting. The client starts before anything else; when its service
// key is empty or invalid it stays inactive and every capture sends nothing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torv::analytics {

inline constexpr std::string_view kReleaseName = "torv-app@0.1.62";

// A parsed service key: "<scheme>://<32 hex public key>@<host>/<numeric project id>".
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::string project_id;
};
std::optional<Dsn> parse_dsn(std::string_view text);

// What a launch failure reports (the friendly error of the failed launch).
struct LaunchErrorReport {
  std::string code;
  std::string title;
  std::string explanation;
  std::string remediation;
  std::string raw;
};

class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  virtual bool active() const = 0;
  virtual std::string release() const = 0;
  // Never waits and never fails towards the caller.
  virtual void capture_launch_error(const LaunchErrorReport& report) = 0;
};

// Starts the reporting client for `dsn`. An unparsable key gives an inactive reporter.
std::shared_ptr<CrashReporter> start_crash_reporting(std::string_view dsn, std::string_view release);

}  // namespace torv::analytics
