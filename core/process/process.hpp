#pragma once
// Child processes: the installer runs, the doctor's probes, the game and the test servers all
// start here. A child is started with posix_spawn, never through a shell: every argument reaches
// the program exactly as given. Its standard output and standard error are pipes that are read
// to end of stream by two reader threads of their own, so a chatty child never stalls on a full
// pipe whatever the caller does with the lines. Every descriptor other than 0, 1 and 2 is closed
// in the child.
//
// Children are reaped here with waitpid on their own pid: nothing else in the launcher may set
// SIGCHLD to SIG_IGN or reap with waitpid(-1), or the exit status is lost.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/os/fd.hpp"
#include "core/runtime/cancel.hpp"

namespace torv::process {

// How a child ended.
struct ExitStatus {
  // Exit code when the program exited by itself.
  std::optional<int> code;
  // Signal number when it was ended by a signal.
  std::optional<int> signal;

  static ExitStatus exited(int c) { return {c, std::nullopt}; }
  static ExitStatus killed_by(int s) { return {std::nullopt, s}; }
  // Decodes a waitpid() status word.
  static ExitStatus from_wait_status(int status);

  bool success() const { return code && *code == 0; }
  // "exit code: N", or "signal: N" for a death by signal.
  std::string text() const;

  bool operator==(const ExitStatus&) const = default;
};

// Called once per output line, on the stream's reader thread, in the order the lines were
// printed. The line has its "\n" and a "\r" just before it removed and is valid UTF-8 (invalid
// sequences are replaced by U+FFFD). A slow handler slows only its own stream.
using LineHandler = std::function<void(std::string line)>;

// What happens to one output stream. Whatever the choice, the pipe is drained to end of stream.
struct OutputHandling {
  enum class Mode { Discard, Collect, Lines };
  Mode mode = Mode::Discard;
  LineHandler on_line;
  // Called once on the reader thread after the stream's last line was handed on (end of stream,
  // a read error, or the reader being abandoned), so a watcher of the lines learns that no more
  // will come.
  std::function<void()> on_end;

  static OutputHandling discard() { return {}; }
  // Keeps the whole output; read it with Child::take_stdout()/take_stderr() once drained.
  static OutputHandling collect() { return {Mode::Collect, {}, {}}; }
  static OutputHandling lines(LineHandler handler, std::function<void()> on_end = {}) {
    return {Mode::Lines, std::move(handler), std::move(on_end)};
  }
};

// The write end of a child's standard input once taken out of its Child (Child::take_stdin), for
// a console that outlives the code that started the child. Writes never block longer than the
// limit they are given, so a child that stops reading cannot hold its writer forever. Movable;
// destroying it closes the pipe.
class StdinWriter {
 public:
  explicit StdinWriter(os::Fd fd);

  // Writes all of `data`. Fails with the system's error (EPIPE when the child has closed its
  // input, never a SIGPIPE), with "write zero" when a write accepts nothing, and with
  // "timed out" when the child has not taken all of it within `limit` (what was accepted by
  // then stays written).
  Result<void> write_all(std::string_view data, std::optional<std::chrono::milliseconds> limit);
  void close();
  bool is_open() const { return fd_.valid(); }

 private:
  os::Fd fd_;
};

inline constexpr const char* kWriteZeroError = "write zero";
inline constexpr const char* kWriteTimedOutError = "timed out";

// The environment of a child: the launcher's own (or an empty one), minus some names, plus
// some pairs set in order (a later pair with the same name wins).
struct Environment {
  bool inherit = true;
  std::vector<std::string> remove;
  std::vector<std::pair<std::string, std::string>> set;

  static Environment inherited() { return {}; }
  // A complete replacement: the child sees exactly these pairs.
  static Environment exactly(std::vector<std::pair<std::string, std::string>> vars) {
    return {false, {}, std::move(vars)};
  }
  // The NAME=value entries this description gives, built from `base` (normally environ).
  std::vector<std::string> build(char** base) const;
};

// Names the program put into its own environment for itself alone (how the window paints): an
// inherited environment leaves them out, so no child sees them. Called while the program still has
// one thread.
void keep_from_children(std::vector<std::string> names);
const std::vector<std::string>& kept_from_children();

// Replaces this process's image with `executable` run with `argv` (argv[0] included), in the
// environment a child would get: what this image kept from children the new one sets again itself.
// Returns only when that fails, with the errno. Descriptors opened close-on-exec (the
// single-instance lock and socket among them) are released; child processes keep running.
int replace_image(const std::filesystem::path& executable, const std::vector<std::string>& argv);

struct Command {
  // An absolute or relative path, or a bare name looked up on the launcher's PATH.
  std::string program;
  std::vector<std::string> args;
  // Working directory of the child; the launcher's own when absent.
  std::optional<std::filesystem::path> cwd;
  Environment env;
  // Standard input is the null device unless a pipe is asked for (Child::write_stdin).
  bool stdin_pipe = false;
  OutputHandling stdout_handling;
  OutputHandling stderr_handling;
  // Starts the child as the leader of a new process group, so that a kill reaches everything
  // it started too.
  bool new_process_group = false;
  // A single line longer than this is handed on in pieces of this size, so that a child that
  // never prints a line break cannot make the reader hold unbounded memory.
  std::size_t max_line_bytes = 1 << 20;
  // When a Child is destroyed after its process ended, how long the readers may still take to
  // reach end of stream before they are abandoned (a grandchild can hold a pipe open).
  std::chrono::milliseconds drop_output_grace{2000};
};

struct WaitOptions {
  // Killed and reported as timed out when still running after this long.
  std::optional<std::chrono::milliseconds> timeout;
  // Killed and reported as stopped when this is cancelled.
  std::optional<runtime::CancellationToken> stop;
  // How often the stop request is looked at while waiting.
  std::chrono::milliseconds stop_poll{20};
};

struct WaitOutcome {
  enum class End { Exited, Stopped, TimedOut };
  End end = End::Exited;
  // The exit status; after a stop or a time limit it is the status of the kill ("signal: 9").
  ExitStatus status;
};

struct RunOutput;
// Starts `command` with both outputs collected (whatever its handling fields say), waits for
// it as `options` says, and then for the rest of its output. The time limit covers both waits:
// output still held open by a grandchild after the limit counts as timed out. On a time limit
// or stop the output printed until then is still returned.
Result<RunOutput> run(Command command, const WaitOptions& options = {});

// A started child. Movable, not copyable. Destroying a Child whose process still runs kills it
// (SIGKILL, and its group when it leads one) and reaps it, so no child outlives the handle that
// was meant to watch it and no zombie is left.
class Child {
 public:
  static Result<Child> spawn(const Command& command);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;

  // Writes all of `data` to the child's standard input (requires Command::stdin_pipe). A child
  // that has closed its input gives an error, never a SIGPIPE in the launcher.
  Result<void> write_stdin(std::string_view data);
  // Closes the child's standard input, so that it reads end of stream.
  void close_stdin();
  // Takes the standard-input pipe out of the Child; none without Command::stdin_pipe or once
  // taken or closed. write_stdin fails afterwards.
  std::optional<StdinWriter> take_stdin();

  // Waits for the process to end, a stop request or the time limit; on the last two the child
  // is killed first. Safe to call from several threads and again after the end.
  Result<WaitOutcome> wait(const WaitOptions& options = {});
  // The status when the process has ended (reaping it when needed), without blocking.
  std::optional<ExitStatus> try_wait();
  // SIGKILL (to the group as well when the child leads one), then waits for it. A child that
  // has already ended is left alone and its status returned.
  Result<ExitStatus> kill();
  // Lets the process run on without this handle (the launcher is closing and leaves it be): it
  // is neither killed nor reaped here, its output readers are abandoned and joined, and the
  // Child is empty afterwards.
  void release();

  // Waits until both output readers have reached end of stream; with a limit, readers still
  // going after it are abandoned and false is returned. The readers end on their own once the
  // process and anything that inherited its pipes have exited.
  bool wait_output(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The collected output (OutputHandling::collect), decoded as UTF-8 with invalid sequences
  // replaced. Waits for the readers first (unbounded: call wait_output() with a limit before
  // when the pipes may stay open); a second call returns an empty text.
  std::string take_stdout();
  std::string take_stderr();

  struct Impl;

 private:
  friend Result<RunOutput> run(Command command, const WaitOptions& options);
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The result of a run with collected output.
struct RunOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  bool stopped = false;
};

// For probes such as `java -version`: the program (a path, or a bare name looked up on PATH)
// with its arguments, standard input from the null device, both outputs collected, bounded by
// `timeout`, in the environment `env` describes.
Result<RunOutput> run_capture(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout, Environment env = Environment::inherited());

}  // namespace torv::process
