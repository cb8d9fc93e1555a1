// update-selftest: installs a signed replacement over its own executable and starts it again,
// the way the launcher finishes an update. Used by the update tests.
//   update-selftest <report-dir> <package-url> <signature> <public-key> [arguments...]
// The first image starts a child (`sleep 60`) and writes its pid to <report-dir>/child.pid,
// installs the package over itself, sets a variable for itself alone (TORV_SELFTEST_OWN) and
// re-executes with the launcher's restart arguments. The new image writes <report-dir>/restarted
// (tests/fixtures/release/new_image_report.hpp). A package on an HTTPS feed is trusted through
// TORV_EXTRA_CA_FILE.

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
#include "core/os/paths.hpp"
#include "core/process/process.hpp"
#include "core/state/db.hpp"
#include "core/update/updater.hpp"
#include "tests/fixtures/release/new_image_report.hpp"

extern char** environ;

namespace {

using torv::testing::kSelftestOwnVariable;
using torv::testing::kSelftestRestartedMark;
using torv::testing::report_new_image;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: update-selftest <report-dir> <package-url> <signature> <public-key> [args...]\n");
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  if (std::getenv(kSelftestRestartedMark)) return report_new_image(args[1], args);

  pid_t child = 0;
  char sleep_path[] = "/bin/sleep", sixty[] = "60";
  char* child_argv[] = {sleep_path, sixty, nullptr};
  if (::posix_spawn(&child, sleep_path, nullptr, nullptr, child_argv, environ) != 0) return 3;
  std::ofstream(args[1] + "/child.pid") << child << "\n";

  auto conn = torv::state::Connection::open_in_memory();
  if (!conn) return 4;
  torv::state::Database db(std::move(*conn));
  // A package on a loopback HTTPS feed (torv-fakeworld's) is reached through its test CA.
  const char* extra_ca = std::getenv("TORV_EXTRA_CA_FILE");
  torv::net::HttpClient http({"update-selftest", extra_ca ? extra_ca : ""});
  torv::update::UpdateServices services{db, http};
  services.executable = torv::os::current_executable();
  auto installed = torv::update::install_offered(services, args[4], {"99.0.0", std::nullopt, args[2], args[3]});
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().display().c_str());
    return 5;
  }
  ::setenv(kSelftestRestartedMark, "1", 1);
  ::setenv(kSelftestOwnVariable, "1", 1);
  torv::process::keep_from_children({kSelftestOwnVariable});
  const int err = torv::process::replace_image(services.executable, torv::app::restart_arguments(args));
  std::fprintf(stderr, "exec failed: %d\n", err);
  return 6;
}
