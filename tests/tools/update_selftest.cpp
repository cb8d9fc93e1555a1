// update-selftest: installs a signed replacement over its own executable and starts it again,
// the way the launcher finishes an update. Used by the update tests.
//   update-selftest <report-dir> <package-url> <signature> <public-key> [arguments...]
// The first image starts a child (`sleep 60`) and writes its pid to <report-dir>/child.pid,
// installs the package over itself, sets a variable for itself alone (TORV_SELFTEST_OWN) and
// re-executes with the launcher's restart arguments. The new image writes <report-dir>/restarted:
// the SHA-256 of its own file, then its arguments, one a line, then "own variable: yes" or "no".

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/src/startup.hpp"
#include "core/download/checksum.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/paths.hpp"
#include "core/process/process.hpp"
#include "core/state/db.hpp"
#include "core/update/updater.hpp"

extern char** environ;

namespace {

constexpr const char* kRestartedMark = "TORV_SELFTEST_RESTARTED";
constexpr const char* kOwnVariable = "TORV_SELFTEST_OWN";

int report_new_image(const std::string& dir, const std::vector<std::string>& args) {
  auto digest =
      torv::download::hash_file_hex(torv::platform::current_executable(), torv::download::HashAlgorithm::sha256);
  std::ofstream out(dir + "/restarted");
  out << (digest ? *digest : "unreadable") << "\n";
  for (const auto& a : args) out << a << "\n";
  out << "own variable: " << (std::getenv(kOwnVariable) ? "yes" : "no") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: update-selftest <report-dir> <package-url> <signature> <public-key> [args...]\n");
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  if (std::getenv(kRestartedMark)) return report_new_image(args[1], args);

  pid_t child = 0;
  char sleep_path[] = "/bin/sleep", sixty[] = "60";
  char* child_argv[] = {sleep_path, sixty, nullptr};
  if (::posix_spawn(&child, sleep_path, nullptr, nullptr, child_argv, environ) != 0) return 3;
  std::ofstream(args[1] + "/child.pid") << child << "\n";

  auto conn = torv::state::Connection::open_in_memory();
  if (!conn) return 4;
  torv::state::Database db(std::move(*conn));
  torv::net::HttpClient http({"update-selftest", ""});
  torv::update::UpdateServices services{db, http};
  services.executable = torv::platform::current_executable();
  auto installed = torv::update::install_offered(services, args[4], {"99.0.0", std::nullopt, args[2], args[3]});
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().display().c_str());
    return 5;
  }
  ::setenv(kRestartedMark, "1", 1);
  ::setenv(kOwnVariable, "1", 1);
  torv::process::keep_from_children({kOwnVariable});
  const int err = torv::process::replace_image(services.executable, torv::app::restart_arguments(args));
  std::fprintf(stderr, "exec failed: %d\n", err);
  return 6;
}
