// torv-fakeworld: starts every loopback fake on 127.0.0.1 and prints the variables that point
// Torv at them, as shell export lines:
//
//   eval "$(torv-fakeworld & sleep 1)"   or run it in one terminal and paste its lines in another.
//
// With those lines alone, profiles of every loader kind launch on the fake version: the served
// Forge and NeoForge installers know what they install.
//
// Options: --large serves the large synthetic game version; --control <file> names the control
// file (default: torv-fakeworld.env in a private temporary folder, removed at the end). Runs until
// interrupted.
//
// The control file (exported as TORV_FAKEWORLD_CONTROL) makes the fakes fail on demand while they
// run: NAME=VALUE lines as in the fake game's control files, read again whenever the file changes
// (the settings are listed in tests/fakes/world.hpp and the README). Each reading prints a
// "# control: ..." line.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fakes/world.hpp"

namespace {
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Applies the control file each time its content changes (a missing file counts as empty).
void watch_control(const std::filesystem::path& path, torv::fakes::FakeWorldControl& control,
                   const std::atomic<bool>& stop) {
  std::optional<std::string> seen;
  while (!stop.load()) {
    std::string text = read_text(path).value_or("");
    if (text != seen) {
      seen = text;
      auto problems = control.apply(text);
      for (const auto& p : problems) std::printf("# control: %s\n", p.c_str());
      std::printf("# control: applied %s\n", path.c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

constexpr const char* kControlHeader =
    "# torv-fakeworld control file: NAME=VALUE lines, read again whenever the file changes.\n"
    "#   TORV_FAKE_ROUTE=<fake> <METHOD> <path> <503 | garbage | cut | delay:<ms>>   (one line per route)\n"
    "#   TORV_FAKE_PARTY=refuse-upgrade[:<status>] | close-keep-open[:<code>]\n"
    "#   TORV_FAKE_JAVA=fails | hangs | old[:<major>]\n"
    "#   TORV_FAKE_RELEASE=bad-signature\n";

}  // namespace

int main(int argc, char** argv) {
  torv::fakes::FakeWorldOptions options;
  std::filesystem::path control_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      options.large_version = true;
    } else if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
      control_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: torv-fakeworld [--large] [--control <file>]\n");
      return 2;
    }
  }
  std::filesystem::path own_dir;
  if (control_path.empty()) {
    std::string templ = (std::filesystem::temp_directory_path() / "torv-fakeworld-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
      std::perror("torv-fakeworld: mkdtemp");
      return 1;
    }
    own_dir = templ;
    control_path = own_dir / "torv-fakeworld.env";
    std::ofstream(control_path) << kControlHeader;
  }
  control_path = std::filesystem::absolute(control_path);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Block before the fakes start their threads so only sigwait below sees the signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto fakes = torv::fakes::start_fake_world(options);
  for (const auto& fake : fakes) {
    std::printf("# %s\n", fake.name.c_str());
    for (const auto& [name, value] : fake.env) std::printf("export %s=%s\n", name.c_str(), shell_quote(value).c_str());
  }
  std::printf("# control file\nexport TORV_FAKEWORLD_CONTROL=%s\n", shell_quote(control_path.string()).c_str());
  std::fflush(stdout);
  torv::fakes::FakeWorldControl control(fakes);
  std::atomic<bool> stop{false};
  std::thread watcher([&] { watch_control(control_path, control, stop); });
  int sig = 0;
  sigwait(&set, &sig);
  stop = true;
  watcher.join();
  if (!own_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(own_dir, ec);
  }
  return 0;
}
