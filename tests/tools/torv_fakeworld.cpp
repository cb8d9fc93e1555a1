// torv-fakeworld: starts every loopback fake on 127.0.0.1 and prints the variables that point
// Torv at them, as shell export lines:
//
//   eval "$(torv-fakeworld & sleep 1)"   or run it in one terminal and paste its lines in another.
//
// With those lines alone, profiles of every loader kind launch on the fake version: the served
// Forge and NeoForge installers know what they install.
//
// Options: --large serves the large synthetic game version. Runs until interrupted.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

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
}  // namespace

int main(int argc, char** argv) {
  torv::fakes::FakeWorldOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      options.large_version = true;
    } else {
      std::fprintf(stderr, "usage: torv-fakeworld [--large]\n");
      return 2;
    }
  }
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
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
