#pragma once
// Crash and launch-error reporting. The client starts before anything else; when its service
// key is empty or invalid it stays inactive and every capture sends nothing.
//
// An active client delivers JSON reports from a bounded queue on one sender thread of its own,
// so a capture never waits. Its default integration catches the program's fatal errors (fatal
// signals and std::terminate): the handler writes a spool file with async-signal-safe calls and
// the next start delivers it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/error_report.hpp"
#include "core/util/version.hpp"

namespace torv::analytics {

// The application's name, "@", the program version.
inline constexpr std::string_view kReleaseName = "torv-app@" TORV_PROGRAM_VERSION;
// Header that carries the key's public part with every report.
inline constexpr const char* kCrashKeyHeader = "X-Torv-Crash-Key";

// A parsed service key: "<scheme>://<32 hex public key>@<host>/<numeric project id>". Plain http
// is accepted for a loopback host only, so a report never crosses a network in the clear.
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;  // with its port, when the key names one
  std::string project_id;
};
std::optional<Dsn> parse_dsn(std::string_view text);
// Where the reports of a key are posted: "<scheme>://<host>/api/<project id>/reports".
std::string report_url(const Dsn& dsn);

// The text every report passes through before it leaves the process (it carries log text).
using Redactor = std::function<std::string(std::string_view)>;

// One report as it leaves the process. Tags and extra data keep their order.
struct CrashReport {
  std::string level;  // "error", "fatal"
  std::string message;
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::pair<std::string, std::string>> extra;
  std::int64_t time = 0;  // Unix seconds
};
// The report's JSON body: release, level, message, tags, extra, time, system; every text redacted.
std::string crash_report_body(const CrashReport& report, std::string_view release, const Redactor& redact);

class CrashReporter : public runtime::LaunchErrorSink {
 public:
  virtual bool active() const = 0;
  virtual std::string release() const = 0;
  // Delivers what is still queued, waiting at most `bound`; later captures send nothing.
  virtual void close(std::chrono::milliseconds bound) = 0;
};

struct CrashOptions {
  // Where fatal errors are spooled; empty: no fatal-error integration.
  std::filesystem::path spool_dir;
  // Installs the fatal-error handlers; off, the client only delivers what earlier runs spooled.
  bool catch_fatal_errors = true;
  std::string extra_ca_file;
  std::size_t queue_capacity = 64;
};

// Starts the reporting client for `dsn`, every report's texts passed through `redact`. An
// unparsable key gives an inactive reporter.
std::shared_ptr<CrashReporter> start_crash_reporting(std::string_view dsn, std::string_view release, Redactor redact,
                                                     const CrashOptions& options = {});

// The report a spool file describes, or none when it is not one.
std::optional<std::pair<CrashReport, std::string>> read_spooled_report(const std::filesystem::path& file);

}  // namespace torv::analytics
