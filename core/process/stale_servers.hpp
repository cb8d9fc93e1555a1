#pragma once
// Test servers left behind by an earlier start of the launcher (closed or killed mid-run, or a
// stop that failed) keep a port of the test range and their server folder busy. They are found
// by their command line alone: the argument "--nogui" and a path inside the data directory
// (the server jar or the class path lies there). Only the user's own processes are looked at,
// through /proc, never through a shell; the launcher itself is never a match.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace torv::process {

inline constexpr const char* kScanStaleServersMessage = "scan stale test servers: {}";

// Whether a command line (its arguments, program first) marks a test server of the data
// directory `root` (absolute): one argument is exactly "--nogui" and one holds `root` followed by
// "/". Case-sensitive, as Linux paths are; ".../Torv2" is not inside ".../Torv".
bool is_test_server_command_line(const std::vector<std::string>& args, const std::filesystem::path& root);

// Kills (SIGKILL through a pidfd, after reading the command line once more) every process of
// this user that matches, other than the launcher, and returns how many kills succeeded. This
// includes the test servers of other runs that are still going. `proc` is the process file
// system; an unreadable one gives the Server error "scan stale test servers: {}".
Result<std::size_t> stop_stale_test_servers(const std::filesystem::path& root,
                                            const std::filesystem::path& proc = "/proc");

}  // namespace torv::process
