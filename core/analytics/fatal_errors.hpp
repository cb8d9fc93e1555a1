#pragma once
// The fatal-error integration of the crash-report client: handlers for fatal signals and
// std::terminate that spool a report for the next start.

#include <filesystem>
#include <string_view>

namespace torv::analytics {

inline constexpr const char* kSpoolExtension = ".crash";

// Installs the handlers once per process (later calls change nothing). Each handler writes
// release, signal, time and backtrace to "<spool_dir>/<ms>-<pid>.crash" with async-signal-safe
// calls only, then lets the signal take its default course.
void install_fatal_error_handlers(const std::filesystem::path& spool_dir, std::string_view release);

}  // namespace torv::analytics
