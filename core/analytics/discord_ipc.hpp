#pragma once
// A client for the chat app's local RPC socket, enough to publish a Rich Presence activity.
// On Linux the app listens on a Unix socket "discord-ipc-N" (N 0 to 9) in $XDG_RUNTIME_DIR,
// $TMPDIR or /tmp. Frames are a 32-bit little-endian op code, a 32-bit little-endian length and
// that many bytes of JSON.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/os/fd.hpp"

namespace torv::analytics {

enum class DiscordOp : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

struct DiscordIpcOptions {
  // Folders searched for the socket, in order; empty: $XDG_RUNTIME_DIR, $TMPDIR, /tmp.
  std::vector<std::filesystem::path> dirs;
  // How long one answer may take before the peer counts as gone.
  std::chrono::milliseconds read_timeout{5000};
  // Larger frames are refused (the answers we wait for are small).
  std::uint32_t max_frame = 64 * 1024;
};

class DiscordIpcClient {
 public:
  // Does not connect.
  explicit DiscordIpcClient(std::string app_id, DiscordIpcOptions options = {});
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

  // Opens the first socket that answers and completes the handshake (answered by READY).
  Result<void> connect();
  // Publishes `activity` (an object) for this process; the answer must echo the nonce and not
  // be an error.
  Result<void> set_activity(const nlohmann::ordered_json& activity);
  Result<void> close();

  static std::vector<std::filesystem::path> default_dirs();

 private:
  Result<void> send_frame(DiscordOp op, const std::string& json);
  Result<std::pair<DiscordOp, std::string>> read_frame();
  // Reads frames until a FRAME arrives, answering pings on the way.
  Result<std::string> read_answer();

  std::string app_id_;
  DiscordIpcOptions options_;
  os::Fd fd_;
};

}  // namespace torv::analytics
