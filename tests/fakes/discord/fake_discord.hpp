#pragma once
// A fake of the chat app's local RPC endpoint: a Unix socket "discord-ipc-0" in a folder of the
// test's own, speaking the frame format (op, length, JSON). It answers the handshake with READY
// and each SET_ACTIVITY with an answer echoing its nonce, and records what it was sent.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace torv::fakes {

class FakeDiscord {
 public:
  enum class Mode {
    Answer,         // READY, then an answer per command
    Silent,         // accepts and reads, never writes
    RefuseCommand,  // READY, then an ERROR answer per command
  };

  explicit FakeDiscord(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~FakeDiscord() { stop(); }
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // Starts listening (again); the socket file appears in the folder.
  void start(Mode mode = Mode::Answer);
  // Closes the listener and any connection and removes the socket file (the app quits).
  void stop();

  // Every command frame received, parsed, and every handshake.
  std::vector<nlohmann::json> commands() const;
  std::vector<nlohmann::json> handshakes() const;
  // Answers sent to commands, parsed.
  std::vector<nlohmann::json> answers() const;
  std::size_t connections() const { return connections_.load(); }
  // Waits until at least `n` commands arrived.
  bool wait_for_commands(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void serve();
  void serve_connection(int fd);

  std::filesystem::path dir_;
  Mode mode_ = Mode::Answer;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<nlohmann::json> commands_;
  std::vector<nlohmann::json> handshakes_;
  std::vector<nlohmann::json> answers_;
};

}  // namespace torv::fakes
