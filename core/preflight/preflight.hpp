#pragma once
// The checks every launch runs once its Java runtime is ready: free disk space, the Java
// runtime itself, and whether the download services answer. Blockers stop the launch;
// warnings go to the launch log.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jre/version.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/preflight/disk.hpp"
#include "core/preflight/friendly_error.hpp"
#include "core/process/probe_cache.hpp"
#include "core/process/process.hpp"
#include "core/runtime/clock.hpp"

namespace torv::preflight {

struct PreflightReport {
  std::vector<FriendlyError> blockers;
  std::vector<FriendlyError> warnings;
};

struct DownloadService {
  std::string label;
  std::string url;
};

// The three services probed, in order: "Mojang" (the version manifest), "NeoForge Maven" (the
// repository root) and "PaperMC" (the API root "/v2/"), built from the configured hosts.
std::vector<DownloadService> download_services(const net::Hosts& hosts);

// Runs a program with its arguments under a time limit, both outputs collected.
using JavaRunner = std::function<Result<process::RunOutput>(
    const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout)>;

struct PreflightOptions {
  std::vector<DownloadService> services;  // DOWNLOAD_SERVICES
  // Limit of each HEAD probe.
  std::chrono::milliseconds probe_timeout{5000};
  // Limit of the `java -version` run; past it the run is killed and counts as not starting.
  std::chrono::milliseconds java_timeout{10000};
  VolumeQuery volume_query = query_free_disk_space;
  // How the `java -version` run is made: by default as the game's Java runs (jre::run_java).
  JavaRunner java_runner = jre::run_java;
  // Successful `java -version` runs, reused while the runtime is unchanged (shared by the
  // launches of one process); none: every preflight runs Java.
  std::shared_ptr<process::ProbeCache> java_runs;
  // The age of a kept run is measured on this clock.
  const runtime::Clock* clock = &runtime::system_clock();

  static PreflightOptions for_hosts(const net::Hosts& hosts) {
    PreflightOptions o;
    o.services = download_services(hosts);
    return o;
  }
};

// The launch-log line of a warning: "[preflight:warn:{code}] {title}".
std::string preflight_warning_line(const FriendlyError& warning);
// The launch's error text when blockers stop it: the first blocker's title, else
// "Preflight failed".
std::string preflight_failure_text(const PreflightReport& report);

// The files beside `java` that a `java -version` answer depends on: the runtime's VM library
// and its modules image (lib/server/libjvm.so and lib/modules of the folder above the one the
// resolved executable lies in). Empty when `java` cannot be resolved.
std::vector<std::filesystem::path> java_runtime_files(const std::filesystem::path& java);

// Disk, then Java (skipped without an executable), then each download service in turn. Never
// fails as a whole.
PreflightReport run_launch_preflight(const std::optional<std::filesystem::path>& java_executable,
                                     const std::filesystem::path& data_dir, std::string_view minecraft_version,
                                     const net::HttpClient& http, const PreflightOptions& options);

}  // namespace torv::preflight
