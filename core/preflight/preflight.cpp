#include "core/preflight/preflight.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/jre/version.hpp"
#include "core/process/process.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::preflight {

namespace {

constexpr const char* kUnparsedJavaVersion = "could not parse java -version output: {}";
constexpr const char* kPreflightFailed = "Preflight failed";

FriendlyError java_missing(const std::filesystem::path& java, std::string raw) {
  return FriendlyError{"java_missing",
                       "Java runtime couldn't start",
                       fmt::format("Torv found a Java install at {} but couldn't run it.", java.string()),
                       "Remove the Torv data folder's `java/` directory and try again \u2014 Torv will re-download "
                       "the runtime.",
                       std::nullopt,
                       std::move(raw)};
}

// One `java -version` run: the standard error of a run that exited 0, else the blocker's raw
// text (the system's reason it could not start, the time limit, or what a failed run printed).
Result<std::string> java_version_run(const std::filesystem::path& java, const PreflightOptions& options) {
  auto run = options.java_runner(java.string(), {"-version"}, options.java_timeout);
  if (!run) return fail(std::move(run).error());
  if (run->timed_out) {
    // A runtime whose `-version` never ends would otherwise hold the launch here for good.
    auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(options.java_timeout).count();
    return fail(CoreError::java(fmt::format("{} timed out after {}s", java.string(), secs)));
  }
  if (!run->status.success()) {
    // A runtime that cannot create its virtual machine still prints and exits non-zero; taken
    // for a runnable Java, the game would then fail to start with a misleading hint.
    std::string said(util::trim_unicode(run->stderr_text));
    if (said.empty()) said = fmt::format("{} exited with {}", java.string(), run->status.text());
    return fail(CoreError::java(std::move(said)));
  }
  return std::move(run->stderr_text);  // already decoded with U+FFFD for bad bytes
}

// Through the cache when the launch services hand one: a Play of an unchanged runtime then
// starts no JVM of its own (tens of milliseconds of each launch).
Result<std::string> java_version_output(const std::filesystem::path& java, const PreflightOptions& options) {
  auto probe = [&] { return java_version_run(java, options); };
  if (!options.java_runs) return probe();
  return options.java_runs->run(java.string(), {"-version"}, probe, *options.clock, java_runtime_files(java));
}

void check_java(const std::filesystem::path& java, std::string_view minecraft_version, const PreflightOptions& options,
                PreflightReport& report) {
  auto run = java_version_output(java, options);
  if (!run) {
    report.blockers.push_back(java_missing(java, run.error().message()));
    return;
  }
  const std::string& text = *run;
  auto major = jre::parse_java_version_output(text);
  if (!major) {
    spdlog::warn(kUnparsedJavaVersion, text);
    return;
  }
  const std::uint32_t required = jre::required_java_major(minecraft_version);
  if (*major >= required) return;
  report.blockers.push_back(FriendlyError{
      "java_too_old", "Java runtime is too old for this Minecraft version",
      fmt::format("Minecraft {} needs Java {} or newer, but Torv's runtime is Java {}.", minecraft_version, required,
                  *major),
      "Remove the Torv data folder's `java/` directory and try again \u2014 Torv will download the right version.",
      std::nullopt, text});
}

}  // namespace

std::vector<DownloadService> download_services(const net::Hosts& hosts) {
  return {
      {"Mojang", hosts.version_manifest_url},
      {"NeoForge Maven", util::without_trailing_slash(hosts.neoforge_maven_url) + "/"},
      {"PaperMC", util::without_trailing_slash(hosts.paper_api_url) + "/v2/"},
  };
}

std::vector<std::filesystem::path> java_runtime_files(const std::filesystem::path& java) {
  if (!java.has_parent_path()) return {};  // a bare name: its folder is PATH's to choose
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(java, ec);
  if (ec) return {};
  const auto home = resolved.parent_path().parent_path();
  // bin/java itself loads lib/libjli.so and reads lib/jvm.cfg before the VM library.
  return {home / "lib" / "libjli.so", home / "lib" / "jvm.cfg", home / "lib" / "server" / "libjvm.so",
          home / "lib" / "modules"};
}

std::string preflight_warning_line(const FriendlyError& warning) {
  return fmt::format("[preflight:warn:{}] {}", warning.code, warning.title);
}

std::string preflight_failure_text(const PreflightReport& report) {
  if (report.blockers.empty()) return kPreflightFailed;
  return report.blockers.front().title;
}

PreflightReport run_launch_preflight(const std::optional<std::filesystem::path>& java_executable,
                                     const std::filesystem::path& data_dir, std::string_view minecraft_version,
                                     const net::HttpClient& http, const PreflightOptions& options) {
  PreflightReport report;

  if (auto disk = check_disk_space(data_dir, options.volume_query)) {
    if (disk->code == "no_disk")
      report.blockers.push_back(std::move(*disk));
    else
      report.warnings.push_back(std::move(*disk));
  }

  if (java_executable) check_java(*java_executable, minecraft_version, options, report);

  for (const auto& service : options.services) {
    net::HttpRequest req;
    req.method = "HEAD";
    req.url = service.url;
    req.timeout = options.probe_timeout;
    req.connect_timeout = options.probe_timeout;
    auto res = http.send(req);
    if (res) continue;  // any status counts as reachable
    report.warnings.push_back(FriendlyError{
        "network_unreachable", fmt::format("Can't reach {}", service.label),
        fmt::format("Torv couldn't reach {}. If it's down, or your network blocks it, downloads will fail.",
                    service.url),
        "Check your internet connection or firewall/proxy settings.", std::nullopt, res.error().message});
  }
  return report;
}

}  // namespace torv::preflight
