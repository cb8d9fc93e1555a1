/*
 * Keeps one running copy per data folder: the first start takes a file lock and listens on a Unix
 * socket, and a later start sends its arguments there as JSON. Both sides derive the socket path
 * from the data folder, so they meet without further agreement. Where the disk cannot lock, an
 * answer on the socket stands in for the lock. Forwarded starts reach the receiver on the
 * listening thread, not on the thread that set it up.
 */
#include "app/src/shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "core/os/file_lock.hpp"
#include "core/util/os_error.hpp"

namespace torv::app::shell {

namespace fs = std::filesystem;

namespace {

// One mebibyte; serve() gives up on a message once it has grown past this.
constexpr size_t kMaxMessage = 1 << 20;
// The name also tells the two locations apart: become_primary() takes a socket with another name
// to lie in the fallback folder.
constexpr const char* kSocketFile = "instance.sock";

// Reads errno when called, so it belongs directly after the failing system call.
CoreError os_error(std::string_view what) {
  return CoreError::io(fmt::format("{}: {}", what, util::os_message(errno)));
}

// Returns false when the path and its terminating zero do not fit. Linux gives sun_path 108 bytes,
// so the longest path that passes has 107.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// A send may take only part of the data, so the loop drops what went out and continues.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would by
// default end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string encode_forwarded_start(const ForwardedStart& start) {
  nlohmann::json j = {{"args", start.args}, {"cwd", start.cwd}};
  // Arguments and paths need not be valid UTF-8; the replace handler substitutes bad bytes where
  // dump would otherwise throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ForwardedStart> decode_forwarded_start(std::string_view text) {
  auto start = json::read_text<ForwardedStart>(text);
  if (!start) return fail(CoreError::io(fmt::format("unreadable forwarded start: {}", start.error().text())));
  return std::move(*start);
}

fs::path instance_socket_path(const fs::path& data_dir) {
  // Decided on the folder, not on how this start spelled it: a symlink to it, a trailing "/" or a
  // relative path must find the socket the running copy bound.
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(data_dir, ec);
  // When links cannot be resolved, at least the spelling is made uniform.
  if (ec) folder = fs::absolute(data_dir).lexically_normal();
  fs::path inside = folder / kSocketFile;
  sockaddr_un probe;
  if (fill_address(inside, probe)) return inside;
  // Too long for a socket address: a private folder of this user, named by the folder's hash.
  size_t h = std::hash<std::string>{}(folder.string());
  // The user id keeps the folders of different users apart. The hash is padded to 16 hex digits,
  // so 0x2a would give "000000000000002a.sock".
  return fs::temp_directory_path() / fmt::format("torv-{}", getuid()) / fmt::format("{:016x}.sock", h);
}

// The order matters. The byte on the pipe wakes serve() from its poll, the join waits until the
// thread no longer uses the descriptors, and only then are they closed. The socket file is removed
// before the lock goes, so that the next holder of the lock does not lose a socket it has just
// bound. A receiver still at work delays the join, and this must not run on the listening thread,
// which cannot join itself.
SingleInstance::~SingleInstance() {
  if (stop_write_.valid()) {
    char b = 1;
    (void)!::write(stop_write_.get(), &b, 1);
  }
  if (thread_) {
    thread_->join();
    delete thread_;
  }
  if (listen_fd_.valid()) {
    listen_fd_.reset();
    ::unlink(socket_.c_str());
  }
  stop_read_.reset();
  stop_write_.reset();
  lock_fd_.reset();
}

// Takes over the lock descriptor. On a failure below, `self` is destroyed, which closes the lock
// and undoes what was set up so far. The thread starts last because serve() uses both the
// listening socket and the stop pipe.
Result<std::unique_ptr<SingleInstance>> SingleInstance::become_primary(os::Fd lock_fd, const fs::path& socket,
                                                                       Receiver on_start) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = std::move(lock_fd);
  self->socket_ = socket;
  self->on_start_ = std::move(on_start);
  std::error_code ec;
  // An error here is not examined on its own: a folder that could not be made fails the check
  // below.
  if (socket.parent_path() != socket.parent_path().root_path()) {
    fs::create_directories(socket.parent_path(), ec);
  }
  // The fallback folder under the temp directory must be ours and private.
  struct stat st {};
  // lstat does not follow links, so a symlink in the folder's place is not taken for a directory.
  if (::lstat(socket.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return fail(CoreError::io(fmt::format("instance socket folder {} is not ours", socket.parent_path().string())));
  // The data folder's own mode is left alone; only the fallback folder is narrowed.
  if (socket.filename() != kSocketFile) ::chmod(socket.parent_path().c_str(), 0700);

  sockaddr_un addr;
  if (!fill_address(socket, addr)) return fail(CoreError::io("instance socket path too long"));
  // Left over from a copy that ended without cleaning up: we hold the lock, or nothing answered.
  ::unlink(socket.c_str());
  self->listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!self->listen_fd_.valid()) return fail(os_error("instance socket"));
  // With this mask the socket file has mode 0600 from the moment bind creates it. The mask belongs
  // to the whole process, so it is put back straight after.
  mode_t old_mask = ::umask(0177);
  int rc = ::bind(self->listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (rc != 0) return fail(os_error("bind instance socket"));
  ::chmod(socket.c_str(), 0600);
  if (::listen(self->listen_fd_.get(), 8) != 0) return fail(os_error("listen on instance socket"));
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return fail(os_error("pipe"));
  self->stop_read_.reset(stop_pipe[0]);
  self->stop_write_.reset(stop_pipe[1]);
  self->thread_ = new std::thread([p = self.get()] { p->serve(); });
  return self;
}

// Handles one connection at a time; one that fails a check is dropped and the loop goes on. It
// ends when the stop pipe shows an event or poll fails for a reason other than a signal.
void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so that stopping wins over a connection that is already waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const os::Fd connection{::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!connection.valid()) continue;
    const int fd = connection.get();
    ucred cred{};
    socklen_t len = sizeof cred;
    // The user id comes from the kernel, not from anything the sender wrote.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      spdlog::warn("Refused a start forwarded by another user");
      continue;
    }
    // A client that connects and stays silent would otherwise block later starts and the join in
    // the destructor. The limit applies to each recv.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    char buf[4096];
    bool ok = true;
    // The message carries no length; it ends when the sender shuts down its writing side and recv
    // returns 0.
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxMessage) {
        ok = false;
        break;
      }
    }
    auto start = ok ? decode_forwarded_start(text) : Result<ForwardedStart>(fail(CoreError::io("read failed")));
    if (start) {
      // Answered before the receiver runs, so the other start does not wait for the receiver's
      // work.
      write_all(fd, "ok");
      on_start_(std::move(*start));
    } else {
      spdlog::warn("Ignored a forwarded start: {}", start.error().display());
    }
  }
}

namespace {

// Hands `start` to the copy listening on `socket`, trying again until `wait` has passed (it may
// still be binding); false when nothing answered.
Result<bool> forward_start(const fs::path& socket, const ForwardedStart& start, std::chrono::milliseconds wait) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return fail(CoreError::io("instance socket path too long"));
  std::string message = encode_forwarded_start(start);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    os::Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd.valid()) return fail(os_error("instance socket"));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Once connected there is no further try: what goes wrong from here is an error, not false.
      // The shutdown after the write marks the end of the message, without which serve() would
      // keep reading and not answer.
      bool sent = write_all(fd.get(), message);
      ::shutdown(fd.get(), SHUT_WR);
      timeval tv{10, 0};
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char ack[2] = {};
      // MSG_WAITALL asks for both bytes of the answer; fewer mean that the other side closed early
      // or the time ran out.
      ssize_t n = ::recv(fd.get(), ack, sizeof ack, MSG_WAITALL);
      fd.reset();
      if (sent && n == 2) return true;
      return fail(CoreError::io("the running Torv did not accept the forwarded start"));
    }
    fd.reset();
    // Checked after an attempt, so a wait of 0 still tries to connect once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// The outcome holds the instance when this copy became the running one, and is empty when the
// start was handed on.
Result<InstanceOutcome> acquire_or_forward(const fs::path& data_dir, const ForwardedStart& start,
                                           SingleInstance::Receiver on_start, InstanceOptions options) {
  fs::path lock_path = data_dir / os::kInstanceLockFile;
  // The lock hangs on this open descriptor, so whoever owns the descriptor keeps the lock until
  // closing it.
  os::Fd lock_fd{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  if (!lock_fd.valid()) return fail(os_error(fmt::format("open {}", lock_path.string())));
  fs::path socket = instance_socket_path(data_dir);
  if (const int err = os::flock_retrying(lock_fd.get(), LOCK_EX | LOCK_NB); err != 0) {
    lock_fd.reset();
    // Another copy holds the lock: hand it our start; it may still be binding its socket. Where
    // the disk cannot lock at all, only an answer on the socket tells of a running copy: ask once.
    const bool unlockable = os::cannot_lock(err);
    // Three results are possible: an error ends the start, true means it was handed over, and
    // false means nobody answered. False is fatal if another copy holds the lock, but on a disk
    // without locks it lets this copy go on as the running one.
    auto handed = forward_start(socket, start, unlockable ? std::chrono::milliseconds(0) : options.connect_wait);
    if (!handed) return fail(handed.error());
    if (*handed) return InstanceOutcome{};
    if (!unlockable) return fail(CoreError::io("Torv is already running but cannot be reached"));
    spdlog::warn(
        "{} cannot be locked on this disk ({}): another window on this data folder is found only through "
        "its socket, and two started at the same moment may both open",
        lock_path.string(), util::os_message(err));
  }
  // The running copy holds the lock (where the disk can lock) as long as it runs; a failed start
  // has closed it.
  auto primary = SingleInstance::become_primary(std::move(lock_fd), socket, std::move(on_start));
  if (!primary) return fail(primary.error());
  return InstanceOutcome{std::move(*primary)};
}

}  // namespace torv::app::shell
