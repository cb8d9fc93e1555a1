#include "core/process/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/util/utf8.hpp"

extern char** environ;

namespace torv::process {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
// Rust-style text for an argument that cannot be passed to exec.
constexpr std::string_view kNulByteError = "nul byte found in provided data";

// A pipe end that lands on 0, 1 or 2 (the launcher had closed one of its own standard
// descriptors) would be overwritten by the dup2 of another stream in the child; move it up (the
// end below is closed once its copy is made).
os::Fd lift_above_std(os::Fd fd) {
  if (fd.get() > 2) return fd;
  return os::Fd{::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3)};
}

// pipe2 with O_CLOEXEC, both ends above the standard descriptors. O_CLOEXEC matters even though
// the child closes everything above 2: children started by other code in the launcher (without
// this layer) would otherwise inherit our pipe ends and keep them from reaching end of stream.
int make_pipe(os::Fd ends[2]) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  ends[0] = lift_above_std(os::Fd{fds[0]});
  ends[1] = lift_above_std(os::Fd{fds[1]});
  if (!ends[0].valid() || !ends[1].valid()) {
    int err = errno;
    ends[0].reset();
    ends[1].reset();
    return err;
  }
  return 0;
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks the C linkage markers for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_pidfd_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

int elapsed_to_poll_ms(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

// Writes all of `data` to a pipe. A reader that closed its end makes write() raise SIGPIPE;
// it stays blocked for this thread and a SIGPIPE this write caused is swallowed, so EPIPE comes
// back as a value. On a non-blocking descriptor a full pipe is waited out until `deadline`.
Result<void> write_fd_all(int fd, std::string_view data, std::optional<Clock::time_point> deadline) {
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending_before;
  sigemptyset(&pending_before);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending_before);
  int failure = 0;
  bool zero = false, timed_out = false;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      int wait_ms = deadline ? elapsed_to_poll_ms(*deadline - Clock::now()) : -1;
      if (wait_ms == 0) {
        timed_out = true;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, wait_ms);
      continue;
    }
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) {
      zero = true;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
    timespec none{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (zero) return fail(CoreError::io(kWriteZeroError));
  if (timed_out) return fail(CoreError::io(kWriteTimedOutError));
  if (failure) return fail(CoreError::io_errno(failure));
  return {};
}

}  // namespace

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFEXITED(status)) return exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
  return exited(status);
}

std::string ExitStatus::text() const {
  if (signal) return fmt::format("signal: {}", *signal);
  return fmt::format("exit code: {}", code.value_or(0));
}

namespace {
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

void keep_from_children(std::vector<std::string> names) { own_names() = std::move(names); }

const std::vector<std::string>& kept_from_children() { return own_names(); }

std::vector<std::string> Environment::build(char** base) const {
  auto named = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  const std::vector<std::string>& own = kept_from_children();
  auto overridden = [&](std::string_view name) {
    if (std::find(remove.begin(), remove.end(), name) != remove.end()) return true;
    if (std::find(own.begin(), own.end(), name) != own.end()) return true;
    return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> out;
  if (inherit && base) {
    for (char** e = base; *e; ++e) {
      std::string_view entry(*e);
      if (!overridden(named(entry))) out.emplace_back(entry);
    }
  }
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& [name, value] = set[i];
    bool later = std::any_of(set.begin() + static_cast<std::ptrdiff_t>(i) + 1, set.end(),
                             [&](const auto& kv) { return kv.first == name; });
    if (!later) out.push_back(name + "=" + value);
  }
  return out;
}

// One output stream: its pipe, what to do with the bytes and the thread that reads it.
struct Reader {
  os::Fd fd;
  OutputHandling handling;
  std::size_t max_line = 1 << 20;
  std::string collected;
  std::thread thread;
};

struct Child::Impl {
  // Process state. `status` is set exactly once, by whoever reaps the child.
  std::mutex proc_mutex;
  pid_t pid = -1;
  os::Fd pidfd;  // none where the kernel has no pidfd_open: waits then poll waitpid
  bool group_leader = false;
  std::optional<ExitStatus> status;

  std::mutex stdin_mutex;
  os::Fd stdin_fd;

  Reader readers[2];
  os::Fd abandon_fd;  // eventfd; written to make the readers stop early
  std::mutex out_mutex;
  std::condition_variable out_cv;
  int readers_running = 0;
  bool readers_joined = false;
  std::mutex join_mutex;
  std::chrono::milliseconds drop_output_grace{2000};

  ~Impl() {
    for (auto& r : readers) r.fd.reset();  // only a reader that never started still has one
    stdin_fd.reset();
    abandon_fd.reset();
    pidfd.reset();
  }

  // Reaps the child when it has ended (or waits for it when `block`). Caller holds proc_mutex.
  Result<std::optional<ExitStatus>> reap_locked(bool block) {
    if (status) return status;
    int st = 0;
    while (true) {
      pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
      if (r == pid) {
        status = ExitStatus::from_wait_status(st);
        return status;
      }
      if (r == 0) return std::optional<ExitStatus>{};
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(errno));
    }
  }

  Result<ExitStatus> kill_and_reap() {
    std::lock_guard lock(proc_mutex);
    TORV_TRY(auto done, reap_locked(false));
    if (done) return *done;
    // The leader is not reaped yet, so its pid and group id cannot have been reused.
    if (group_leader) ::kill(-pid, SIGKILL);
    if (pidfd.valid()) {
      send_pidfd_signal(pidfd.get(), SIGKILL);
    } else {
      ::kill(pid, SIGKILL);
    }
    TORV_TRY(auto reaped, reap_locked(true));
    return *reaped;
  }

  void read_loop(Reader& r) {
    std::string buf(kReadChunk, '\0');
    std::string line;
    auto deliver = [&](std::string text) {
      try {
        r.handling.on_line(util::utf8_lossy(text));
      } catch (...) {
        // A failing handler loses its line, never the rest of the stream.
      }
    };
    pollfd fds[2] = {{r.fd.get(), POLLIN, 0}, {abandon_fd.get(), POLLIN, 0}};
    while (true) {
      int pr = ::poll(fds, 2, -1);
      if (pr < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      ssize_t n = ::read(r.fd.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (n == 0) break;
      std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
      switch (r.handling.mode) {
        case OutputHandling::Mode::Discard:
          break;
        case OutputHandling::Mode::Collect:
          r.collected.append(chunk);
          break;
        case OutputHandling::Mode::Lines:
          while (!chunk.empty()) {
            std::size_t nl = chunk.find('\n');
            std::string_view part = chunk.substr(0, nl);
            // Cut an over-long line into pieces of max_line bytes.
            while (r.max_line > 0 && line.size() + part.size() > r.max_line) {
              std::size_t take = r.max_line - line.size();
              line.append(part.substr(0, take));
              part.remove_prefix(take);
              deliver(std::move(line));
              line.clear();
            }
            line.append(part);
            if (nl == std::string_view::npos) break;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            deliver(std::move(line));
            line.clear();
            chunk.remove_prefix(nl + 1);
          }
          break;
      }
    }
    if (r.handling.mode == OutputHandling::Mode::Lines && !line.empty()) deliver(std::move(line));
    if (r.handling.on_end) {
      try {
        r.handling.on_end();
      } catch (...) {
        // The notice is best effort; the reader still finishes.
      }
    }
    r.fd.reset();
    {
      std::lock_guard lock(out_mutex);
      --readers_running;
    }
    out_cv.notify_all();
  }

  // Throws std::system_error when a thread cannot be started; the readers already started
  // are counted and can be abandoned as usual.
  void start_readers() {
    for (auto& r : readers) {
      if (!r.fd.valid()) continue;
      {
        std::lock_guard lock(out_mutex);
        ++readers_running;
      }
      try {
        r.thread = std::thread([this, &r] { read_loop(r); });
      } catch (...) {
        std::lock_guard lock(out_mutex);
        --readers_running;
        throw;
      }
    }
  }

  // Waits for the readers to reach end of stream. Without `abandon` a reader still going at
  // the limit is left running; with it, it is told to stop and joined.
  bool wait_readers(std::optional<Clock::time_point> deadline, bool abandon) {
    std::unique_lock lock(out_mutex);
    bool drained;
    if (deadline) {
      drained = out_cv.wait_until(lock, *deadline, [&] { return readers_running == 0; });
    } else {
      out_cv.wait(lock, [&] { return readers_running == 0; });
      drained = true;
    }
    lock.unlock();
    if (!drained && !abandon) return false;
    if (!drained) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto w = ::write(abandon_fd.get(), &one, sizeof one);
    }
    std::lock_guard join_lock(join_mutex);
    if (!readers_joined) {
      for (auto& r : readers)
        if (r.thread.joinable()) r.thread.join();
      readers_joined = true;
    }
    return drained;
  }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dying(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Child::~Child() {
  if (!impl_) return;
  (void)impl_->kill_and_reap();
  close_stdin();
  impl_->wait_readers(Clock::now() + impl_->drop_output_grace, true);
}

namespace {

// Whether any text handed to exec (program, arguments, working folder) holds a nul byte.
bool command_has_nul(const Command& command) {
  if (has_nul(command.program)) return true;
  for (const auto& a : command.args)
    if (has_nul(a)) return true;
  return command.cwd && has_nul(command.cwd->native());
}

bool env_has_nul(const std::vector<std::string>& env) {
  for (const auto& e : env)
    if (has_nul(e)) return true;
  return false;
}

// The three standard streams' pipes: [0] is the read end, [1] the write end.
struct Pipes {
  os::Fd in[2], out[2], err[2];

  void close_all() {
    for (os::Fd* p : {in, out, err}) {
      p[0].reset();
      p[1].reset();
    }
  }
  // The ends that belong to the child once it runs.
  void close_child_ends() {
    in[0].reset();
    out[1].reset();
    err[1].reset();
  }
};

// Opens the pipes the command asks for; 0 or the errno of the first that failed.
int open_pipes(Pipes& pipes, bool stdin_pipe) {
  int rc = 0;
  if (stdin_pipe) rc = make_pipe(pipes.in);
  if (!rc) rc = make_pipe(pipes.out);
  if (!rc) rc = make_pipe(pipes.err);
  return rc;
}

void set_up_child_files(posix_spawn_file_actions_t* actions, const Command& command, const Pipes& pipes) {
  if (command.stdin_pipe) {
    posix_spawn_file_actions_adddup2(actions, pipes.in[0].get(), 0);
  } else {
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(actions, pipes.out[1].get(), 1);
  posix_spawn_file_actions_adddup2(actions, pipes.err[1].get(), 2);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(actions, command.cwd->c_str());
  // Nothing the launcher holds open (sockets, database, other children's pipes) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

void set_up_child_signals(posix_spawnattr_t* attr, bool new_process_group) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  // Dispositions such as an ignored SIGPIPE must not carry over into the child.
  posix_spawnattr_setsigdefault(attr, &all);
  if (new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attr, 0);
  }
  posix_spawnattr_setflags(attr, flags);
}

// The null-terminated array of pointers into `strings` that exec and posix_spawn take.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the program with the pipes as its standard streams; 0 or the error posix_spawn gave.
int start_process(const Command& command, const std::vector<std::string>& env, const Pipes& pipes, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  set_up_child_files(&actions, command, pipes);
  set_up_child_signals(&attr, command.new_process_group);

  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  // A bare name is looked up on PATH like a shell would, a name with a slash is used as it is.
  bool search = command.program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data())
                  : ::posix_spawn(pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Hands the started child and the launcher's pipe ends to `impl`.
void adopt_child(Child::Impl& impl, const Command& command, Pipes& pipes, pid_t pid) {
  impl.pid = pid;
  impl.pidfd.reset(open_pidfd(pid));
  impl.group_leader = command.new_process_group;
  impl.stdin_fd = std::move(pipes.in[1]);
  impl.readers[0].fd = std::move(pipes.out[0]);
  impl.readers[0].handling = command.stdout_handling;
  impl.readers[0].max_line = command.max_line_bytes;
  impl.readers[1].fd = std::move(pipes.err[0]);
  impl.readers[1].handling = command.stderr_handling;
  impl.readers[1].max_line = command.max_line_bytes;
}

}  // namespace

Result<Child> Child::spawn(const Command& command) {
  if (command_has_nul(command)) return fail(CoreError::io(std::string(kNulByteError)));
  std::vector<std::string> env = command.env.build(environ);
  if (env_has_nul(env)) return fail(CoreError::io(std::string(kNulByteError)));

  auto impl = std::make_unique<Impl>();
  impl->drop_output_grace = command.drop_output_grace;
  Pipes pipes;
  int rc = open_pipes(pipes, command.stdin_pipe);
  if (!rc) {
    impl->abandon_fd.reset(::eventfd(0, EFD_CLOEXEC));
    if (!impl->abandon_fd.valid()) rc = errno;
  }
  if (rc) {
    pipes.close_all();
    return fail(CoreError::io_errno(rc));
  }

  pid_t pid = -1;
  rc = start_process(command, env, pipes, &pid);
  pipes.close_child_ends();
  if (rc != 0) {
    pipes.close_all();
    return fail(CoreError::io_errno(rc));
  }

  adopt_child(*impl, command, pipes, pid);
  try {
    impl->start_readers();
  } catch (const std::system_error& e) {
    (void)impl->kill_and_reap();
    impl->wait_readers(Clock::now(), true);
    return fail(CoreError::io_from(e.code()));
  }
  return Child(std::move(impl));
}

pid_t Child::pid() const { return impl_->pid; }

Result<void> Child::write_stdin(std::string_view data) {
  std::lock_guard lock(impl_->stdin_mutex);
  if (!impl_->stdin_fd.valid()) return fail(CoreError::io_errno(EBADF));
  return write_fd_all(impl_->stdin_fd.get(), data, std::nullopt);
}

std::optional<StdinWriter> Child::take_stdin() {
  std::lock_guard lock(impl_->stdin_mutex);
  if (!impl_->stdin_fd.valid()) return std::nullopt;
  return StdinWriter(std::move(impl_->stdin_fd));
}

StdinWriter::StdinWriter(os::Fd fd) : fd_(std::move(fd)) {
  // Non-blocking, so a write can give up at its limit; the descriptor is the launcher's alone.
  if (fd_.valid()) {
    int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
  }
}
void StdinWriter::close() { fd_.reset(); }

Result<void> StdinWriter::write_all(std::string_view data, std::optional<std::chrono::milliseconds> limit) {
  if (!fd_.valid()) return fail(CoreError::io_errno(EBADF));
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  return write_fd_all(fd_.get(), data, deadline);
}

void Child::close_stdin() {
  std::lock_guard lock(impl_->stdin_mutex);
  impl_->stdin_fd.reset();
}

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(impl_->proc_mutex);
  auto r = impl_->reap_locked(false);
  if (!r) return std::nullopt;
  return *r;
}

Result<ExitStatus> Child::kill() { return impl_->kill_and_reap(); }

void Child::release() {
  if (!impl_) return;
  impl_->wait_readers(Clock::now(), true);
  impl_.reset();
}

Result<WaitOutcome> Child::wait(const WaitOptions& options) {
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  auto poll_slice = std::max(options.stop_poll, std::chrono::milliseconds(1));
  while (true) {
    {
      std::lock_guard lock(impl_->proc_mutex);
      TORV_TRY(auto done, impl_->reap_locked(false));
      if (done) return WaitOutcome{WaitOutcome::End::Exited, *done};
    }
    if (options.stop && options.stop->cancelled()) {
      TORV_TRY(auto st, impl_->kill_and_reap());
      return WaitOutcome{WaitOutcome::End::Stopped, st};
    }
    auto now = Clock::now();
    if (deadline && now >= *deadline) {
      TORV_TRY(auto st, impl_->kill_and_reap());
      return WaitOutcome{WaitOutcome::End::TimedOut, st};
    }
    // How long to sleep before looking again: until the deadline, cut to the stop poll when a
    // stop can come; without a pidfd the exit itself is polled for as well.
    int slice_ms = -1;
    if (options.stop || !impl_->pidfd.valid()) slice_ms = static_cast<int>(poll_slice.count());
    if (deadline) {
      int left = elapsed_to_poll_ms(*deadline - now);
      slice_ms = slice_ms < 0 ? left : std::min(slice_ms, left);
    }
    if (impl_->pidfd.valid()) {
      pollfd p{impl_->pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, slice_ms);
    } else if (options.stop) {
      options.stop->wait_for(std::chrono::milliseconds(std::min(slice_ms, 10)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice_ms < 0 ? 10 : slice_ms, 10)));
    }
  }
}

bool Child::wait_output(std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  return impl_->wait_readers(deadline, true);
}

std::string Child::take_stdout() {
  impl_->wait_readers(std::nullopt, true);
  return util::utf8_lossy(std::exchange(impl_->readers[0].collected, {}));
}

std::string Child::take_stderr() {
  impl_->wait_readers(std::nullopt, true);
  return util::utf8_lossy(std::exchange(impl_->readers[1].collected, {}));
}

Result<RunOutput> run(Command command, const WaitOptions& options) {
  command.stdout_handling = OutputHandling::collect();
  command.stderr_handling = OutputHandling::collect();
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  TORV_TRY(Child child, Child::spawn(command));
  TORV_TRY(WaitOutcome waited, child.wait(options));
  RunOutput out;
  out.status = waited.status;
  out.timed_out = waited.end == WaitOutcome::End::TimedOut;
  out.stopped = waited.end == WaitOutcome::End::Stopped;
  Child::Impl& impl = *child.impl_;
  if (waited.end == WaitOutcome::End::Exited) {
    // The process is gone but a grandchild may still hold the pipes: keep honouring the time
    // limit and the stop request while the rest of the output comes in.
    auto slice = std::max(options.stop_poll, std::chrono::milliseconds(1));
    while (true) {
      std::optional<Clock::time_point> next = deadline;
      if (options.stop) {
        auto soon = Clock::now() + slice;
        next = next ? std::min(*next, soon) : soon;
      }
      if (impl.wait_readers(next, false)) break;
      if (deadline && Clock::now() >= *deadline) {
        out.timed_out = true;
        break;
      }
      if (options.stop && options.stop->cancelled()) {
        out.stopped = true;
        break;
      }
    }
  }
  if (waited.end == WaitOutcome::End::Exited && (out.timed_out || out.stopped)) {
    impl.wait_readers(Clock::now(), true);
  } else {
    // After a kill the pipes close with the child, unless something it started still holds them.
    impl.wait_readers(Clock::now() + impl.drop_output_grace, true);
  }
  out.stdout_text = child.take_stdout();
  out.stderr_text = child.take_stderr();
  return out;
}

Result<RunOutput> run_capture(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout, Environment env) {
  Command command;
  command.program = program;
  command.args = args;
  command.env = std::move(env);
  // A probe may start helpers of its own; the time limit's kill should reach them as well.
  command.new_process_group = true;
  WaitOptions options;
  options.timeout = timeout;
  return run(std::move(command), options);
}

int replace_image(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  const std::vector<std::string> env = Environment::inherited().build(environ);
  ::execve(executable.c_str(), c_strings(argv).data(), c_strings(env).data());
  return errno;
}

}  // namespace torv::process
