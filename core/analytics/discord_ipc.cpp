/*
 * Connects to the chat app's Unix socket, shakes hands and publishes an activity, blocking the
 * caller until the answer or an error. connect() has to succeed before set_activity(); both write
 * through send_frame and wait in read_answer, which takes whole frames from read_frame and deals
 * with pings itself. The socket is the state these calls share and nothing locks it, so a client
 * should be used by one thread at a time. A failed exchange leaves the socket open until close()
 * or the next connect().
 */
#include "core/analytics/discord_ipc.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/util/hex.hpp"
#include "core/util/os_error.hpp"

namespace torv::analytics {

namespace fs = std::filesystem;

namespace {

constexpr int kSocketCount = 10;

// Shifting byte by byte gives little-endian output on any host: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Takes unsigned bytes because a plain char of 0x80 or more could be sign-extended and overwrite
// the higher bytes.
std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A socket connected to `path`; none (-1) when nothing answers there.
os::Fd connect_unix(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // sun_path is a fixed array and the path must fit with its terminating zero. A longer path
  // counts as a socket that does not answer.
  if (p.size() >= sizeof addr.sun_path) return os::Fd{};
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  os::Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd.valid()) return fd;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

// The text of an error answer: its data's message, else the whole answer written compactly with
// its keys sorted, "<discarded>" when it is no JSON at all.
std::string error_text(const std::expected<json::Value, json::Error>& answer) {
  if (!answer) return "<discarded>";
  const json::Value* data = answer->is_object() ? answer->find("data") : nullptr;
  const json::Value* message = data && data->is_object() ? data->find("message") : nullptr;
  if (message && message->is_string()) return message->as_string();
  return nlohmann::json(json::to_json(*answer)).dump();
}

// The member `key` of an answer when it is a text equal to `text`.
bool member_is(const std::expected<json::Value, json::Error>& answer, std::string_view key, std::string_view text) {
  // A failed parse or a non-object gives null and so no match, which lets callers pass a parse
  // result unchecked.
  const json::Value* v = answer && answer->is_object() ? answer->find(key) : nullptr;
  return v && v->is_string() && v->as_string() == text;
}

}  // namespace

DiscordIpcClient::DiscordIpcClient(std::string app_id, DiscordIpcOptions options)
    : app_id_(std::move(app_id)), options_(std::move(options)) {
  if (options_.dirs.empty()) options_.dirs = default_dirs();
}

std::vector<fs::path> DiscordIpcClient::default_dirs() {
  std::vector<fs::path> dirs;
  // A variable that is set but empty is skipped, since it would otherwise make the socket path
  // relative to the working directory.
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* v = std::getenv(var); v && *v) dirs.emplace_back(v);
  dirs.emplace_back("/tmp");
  return dirs;
}

Result<void> DiscordIpcClient::connect() {
  // Drops an earlier connection first; the search below runs only while no socket is held.
  fd_.reset();
  for (const auto& dir : options_.dirs) {
    // Folder order outranks the number: socket 9 in the first folder is taken before socket 0 in
    // the second.
    for (int i = 0; i < kSocketCount && !fd_.valid(); ++i) fd_ = connect_unix(dir / fmt::format("discord-ipc-{}", i));
    if (fd_.valid()) break;
  }
  if (!fd_.valid()) return fail(CoreError::presence("no Discord IPC socket answers"));
  nlohmann::ordered_json hello{{"v", 1}, {"client_id", app_id_}};
  // The search is over once a socket accepts: a failed handshake is returned and no further socket
  // is tried.
  if (auto s = send_frame(DiscordOp::Handshake, hello.dump()); !s) return s;
  auto answer = read_answer();
  if (!answer) return fail(std::move(answer).error());
  auto j = json::parse(*answer);
  if (member_is(j, "evt", "READY")) return {};
  return fail(CoreError::presence("handshake refused: " + error_text(j)));
}

Result<void> DiscordIpcClient::set_activity(const nlohmann::ordered_json& activity) {
  if (!fd_.valid()) return fail(CoreError::presence("not connected"));
  // A fresh nonce for each call tells this command's answer from pushed events and from a late
  // answer to an earlier command.
  const std::string nonce = util::uuid_v4();
  nlohmann::ordered_json cmd;
  cmd["cmd"] = "SET_ACTIVITY";
  cmd["args"] = nlohmann::ordered_json{{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity}};
  cmd["nonce"] = nonce;
  if (auto s = send_frame(DiscordOp::Frame, cmd.dump()); !s) return s;
  // Answers to anything else (events the app pushes) are passed over.
  for (;;) {
    // Each read has its own timeout, so the limit is on silence, not on the whole call: a peer
    // that keeps sending other frames prolongs the wait.
    auto answer = read_answer();
    if (!answer) return fail(std::move(answer).error());
    auto j = json::parse(*answer);
    if (!member_is(j, "nonce", nonce)) continue;
    if (member_is(j, "evt", "ERROR")) return fail(CoreError::presence(error_text(j)));
    return {};
  }
}

Result<void> DiscordIpcClient::close() {
  if (!fd_.valid()) return {};
  auto s = send_frame(DiscordOp::Close, "{}");
  // The socket is released even when the close frame could not be sent; the result only reports
  // that send.
  fd_.reset();
  return s;
}

Result<void> DiscordIpcClient::send_frame(DiscordOp op, const std::string& json) {
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(op));
  put_u32(frame, static_cast<std::uint32_t>(json.size()));
  frame += json;
  std::size_t off = 0;
  while (off < frame.size()) {
    // A stream socket may accept part of a frame, hence the offset. MSG_NOSIGNAL turns a vanished
    // peer into an error return instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd_.get(), frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(CoreError::presence(fmt::format("write failed: {}", util::os_message(errno))));
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::pair<DiscordOp, std::string>> DiscordIpcClient::read_frame() {
  // Fills the buffer completely or fails, since the stream may deliver a frame in pieces. A length
  // of 0 returns at once, so an empty body does not wait for more data.
  auto read_exact = [&](char* buf, std::size_t len) -> Result<void> {
    std::size_t got = 0;
    while (got < len) {
      pollfd p{fd_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(options_.read_timeout.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return fail(CoreError::presence("no answer from Discord"));
      if (r < 0) return fail(CoreError::presence(fmt::format("read failed: {}", util::os_message(errno))));
      // poll also returns on a hang-up or an error, so its result only means that recv will not
      // block. recv then tells data from the end of the stream (0) and from a failure.
      ssize_t n = ::recv(fd_.get(), buf + got, len - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return fail(CoreError::presence("connection closed by Discord"));
      if (n < 0) return fail(CoreError::presence(fmt::format("read failed: {}", util::os_message(errno))));
      got += static_cast<std::size_t>(n);
    }
    return {};
  };
  unsigned char head[8];
  if (auto s = read_exact(reinterpret_cast<char*>(head), sizeof head); !s) return fail(std::move(s).error());
  std::uint32_t op = get_u32(head), len = get_u32(head + 4);
  // Checked before the body is allocated, because the peer chooses the length and 32 bits reach
  // almost 4 GiB. With the default limit 65536 bytes pass and 65537 fail. The refused body stays
  // unread, so later reads would be out of step.
  if (len > options_.max_frame) return fail(CoreError::presence(fmt::format("frame of {} bytes is too large", len)));
  std::string body(len, '\0');
  if (auto s = read_exact(body.data(), len); !s) return fail(std::move(s).error());
  // The op is cast without a check; read_answer rejects the values it does not handle.
  return std::make_pair(static_cast<DiscordOp>(op), std::move(body));
}

Result<std::string> DiscordIpcClient::read_answer() {
  for (;;) {
    auto frame = read_frame();
    if (!frame) return fail(std::move(frame).error());
    switch (frame->first) {
      case DiscordOp::Frame:
        return std::move(frame->second);
      case DiscordOp::Ping:
        // The pong carries the ping's own payload back.
        if (auto s = send_frame(DiscordOp::Pong, frame->second); !s) return fail(std::move(s).error());
        continue;
      case DiscordOp::Close: {
        auto j = json::parse(frame->second);
        // A payload that is no JSON object is shown as it came, since error_text would reduce
        // unparsable text to "<discarded>".
        return fail(CoreError::presence("closed by Discord: " + (j && j->is_object() ? error_text(j) : frame->second)));
      }
      default:
        return fail(
            CoreError::presence(fmt::format("unexpected frame op {}", static_cast<std::uint32_t>(frame->first))));
    }
  }
}

}  // namespace torv::analytics
