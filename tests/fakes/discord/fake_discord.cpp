/*
 * Accepts one client at a time on a Unix socket and reads its frames on a background thread, which
 * records them and, unless the mode is Silent, answers. start() sets the mode before that thread
 * exists, and stop() joins it before closing the listener. The recorded lists and the connection's
 * descriptor are shared under mutex_, with cv_ waking a test that waits for commands. Records and
 * the connection count carry over a restart.
 */
#include "tests/fakes/discord/fake_discord.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace torv::fakes {

namespace {

// recv may return part of a frame, so this loops until len bytes are in; end of stream and errors
// both give false, which ends the connection.
bool read_exact(int fd, char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::recv(fd, buf + got, len - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Both header numbers go out low byte first: op 1 with 300 bytes of JSON starts 01 00 00 00 2c 01
// 00 00. MSG_NOSIGNAL keeps a client that has gone from raising SIGPIPE in the test process.
void write_frame(int fd, std::uint32_t op, const std::string& json) {
  std::string out;
  for (std::uint32_t v : {op, static_cast<std::uint32_t>(json.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  out += json;
  (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

}  // namespace

void FakeDiscord::start(Mode mode) {
  stop();
  mode_ = mode;
  stopping_ = false;
  std::filesystem::path path = dir_ / "discord-ipc-0";
  // A leftover socket file would make bind fail with the address in use.
  std::filesystem::remove(path);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0)
    throw std::runtime_error("fake Discord cannot listen on " + path.string());
  thread_ = std::thread([this] { serve(); });
}

void FakeDiscord::stop() {
  stopping_ = true;
  {
    // conn_fd_ is set only while the descriptor is open, as serve() clears it under this lock
    // before closing; the shutdown ends a recv that is blocked in the serving thread.
    std::lock_guard lock(mutex_);
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
  }
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  std::error_code ec;
  std::filesystem::remove(dir_ / "discord-ipc-0", ec);
}

void FakeDiscord::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    {
      std::lock_guard lock(mutex_);
      conn_fd_ = fd;
    }
    serve_connection(fd);
    {
      std::lock_guard lock(mutex_);
      conn_fd_ = -1;
    }
    ::close(fd);
  }
}

void FakeDiscord::serve_connection(int fd) {
  for (;;) {
    unsigned char head[8];
    if (!read_exact(fd, reinterpret_cast<char*>(head), 8)) return;
    std::uint32_t op = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    std::uint32_t len = head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    std::string body(len, '\0');
    if (!read_exact(fd, body.data(), len)) return;
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (op == 2) return;  // the client closes
    if (mode_ == Mode::Silent) {
      std::lock_guard lock(mutex_);
      (op == 0 ? handshakes_ : commands_).push_back(j);
      cv_.notify_all();
      continue;
    }
    nlohmann::json answer;
    if (op == 0) {
      answer = {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}, {"nonce", nullptr}};
    } else if (mode_ == Mode::RefuseCommand) {
      answer = {{"cmd", j.value("cmd", "")},
                {"evt", "ERROR"},
                {"data", {{"code", 4000}, {"message", "refused"}}},
                {"nonce", j.value("nonce", "")}};
    } else {
      answer = {{"cmd", j.value("cmd", "")}, {"evt", nullptr}, {"data", {}}, {"nonce", j.value("nonce", "")}};
    }
    {
      // Recorded before the reply is written, so once a client has its answer, commands() already
      // holds the command.
      std::lock_guard lock(mutex_);
      (op == 0 ? handshakes_ : commands_).push_back(j);
      if (op == 1) answers_.push_back(answer);
      cv_.notify_all();
    }
    // An unrelated event first, as the app may push one at any time.
    if (op == 1) write_frame(fd, 1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","nonce":null})");
    write_frame(fd, 1, answer.dump());
  }
}

std::vector<nlohmann::json> FakeDiscord::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<nlohmann::json> FakeDiscord::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

std::vector<nlohmann::json> FakeDiscord::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool FakeDiscord::wait_for_commands(std::size_t n, std::chrono::milliseconds limit) const {
  // Counts commands since construction, those already there included, so after a restart `n` must
  // include the earlier ones.
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return commands_.size() >= n; });
}

}  // namespace torv::fakes
