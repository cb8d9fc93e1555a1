#pragma once
// A fake service in a child process, forked before the bench starts any thread: the bench's own
// figures (bytes read, peak memory) then leave out what the service does with the requests.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace torv::bench {

// `serve` runs in the child: it starts the fakes and hands `ready` the one line the parent needs
// (URLs, ids); `ready` never returns and the child ends when the parent is done. `run` gets that
// line in the parent; what it throws is printed after `name` and makes the exit status 1.
inline int with_forked_fake(const char* name,
                            const std::function<void(const std::function<void(const std::string&)>& ready)>& serve,
                            const std::function<void(const std::string& line)>& run) {
  int report[2], quit[2];
  if (::pipe(report) != 0 || ::pipe(quit) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(quit[1]);
    serve([&](const std::string& line) {
      const std::string framed = line + "\n";
      if (::write(report[1], framed.data(), framed.size()) < 0) std::_Exit(1);
      char c;
      while (::read(quit[0], &c, 1) > 0) {
      }
      std::_Exit(0);
    });
    std::_Exit(1);
  }
  ::close(report[1]);
  ::close(quit[0]);
  std::string line;
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
  int status = 0;
  try {
    if (line.empty()) throw std::runtime_error("the fake service did not start");
    run(line);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    status = 1;
  }
  ::close(quit[1]);
  ::waitpid(child, nullptr, 0);
  return status;
}

}  // namespace torv::bench
