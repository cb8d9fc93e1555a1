#include "core/analytics/fatal_errors.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/analytics/crash_reporting.hpp"
#include "core/os/fd.hpp"

namespace torv::analytics {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathMax = 4096;
constexpr int kMaxFrames = 64;

// Everything the handlers need, prepared before any of them can run: they may not allocate.
char g_dir[kPathMax];
char g_file[kPathMax];
char g_release[256];
std::atomic<bool> g_spooled{false};
alignas(16) char g_alt_stack[64 * 1024];

void put(int fd, const char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void put_number(int fd, long long v) {
  char buf[24];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  bool negative = v < 0;
  unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && i > 1);
  if (negative) buf[--i] = '-';
  put(fd, buf + i);
}

// Writes the spool file once per process; async-signal-safe throughout.
void spool(int signal, const char* reason) {
  if (g_spooled.exchange(true)) return;
  ::mkdir(g_dir, 0700);
  const os::Fd spooled{::open(g_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (!spooled.valid()) return;
  const int fd = spooled.get();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  put(fd, "release=");
  put(fd, g_release);
  put(fd, "\nsignal=");
  put_number(fd, signal);
  put(fd, "\nreason=");
  put(fd, reason);
  put(fd, "\ntime=");
  put_number(fd, now.tv_sec);
  put(fd, "\nbacktrace:\n");
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, n, fd);
}

[[noreturn]] void on_fatal_signal(int sig) {
  spool(sig, "signal");
  // The default action back, the signal unblocked and raised again: the process ends as it would
  // have without us (core dump included). This holds when another handler installed after ours
  // (the web engine's) calls ours as a plain function: the kernel's SA_RESETHAND would not act
  // then, and the signal, still blocked inside that handler, would come back to it when it
  // returned, again and again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

[[noreturn]] void on_terminate() {
  spool(SIGABRT, "terminate");
  std::abort();
}

bool copy_text(char* dst, std::size_t cap, std::string_view src) {
  if (src.size() + 1 > cap) return false;
  std::memcpy(dst, src.data(), src.size());
  dst[src.size()] = '\0';
  return true;
}

}  // namespace

void install_fatal_error_handlers(const std::filesystem::path& spool_dir, std::string_view release) {
  static std::once_flag once;
  std::call_once(once, [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::string file = (spool_dir / (std::to_string(ms) + "-" + std::to_string(::getpid()) + kSpoolExtension)).string();
    if (!copy_text(g_dir, sizeof g_dir, spool_dir.string()) || !copy_text(g_file, sizeof g_file, file) ||
        !copy_text(g_release, sizeof g_release, release))
      return;
    // backtrace() loads its unwinder on first use, which may allocate: do that now, not in a
    // handler.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
    std::set_terminate(on_terminate);
  });
}

std::optional<std::pair<CrashReport, std::string>> read_spooled_report(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  CrashReport r;
  r.level = "fatal";
  std::string release, signal, reason, line;
  bool complete = false;
  while (std::getline(in, line)) {
    if (line == "backtrace:") {
      complete = true;
      break;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "release") release = value;
    if (key == "signal") signal = value;
    if (key == "reason") reason = value;
    if (key == "time") r.time = std::strtoll(value.c_str(), nullptr, 10);
  }
  if (!complete || signal.empty()) return std::nullopt;
  std::stringstream rest;
  rest << in.rdbuf();
  int sig = std::atoi(signal.c_str());
  const char* name = sigabbrev_np(sig);
  r.message = reason == "terminate" ? std::string("Fatal error: std::terminate called")
                                    : "Fatal signal " + signal + " (SIG" + (name ? name : "?") + ")";
  r.tags = {{"torv.source", "fatal_error"}};
  r.extra = {{"signal", signal}, {"backtrace", rest.str()}};
  return std::make_pair(std::move(r), release);
}

}  // namespace torv::analytics
