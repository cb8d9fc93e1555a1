#pragma once
// The messages the launcher sends on the party realtime connection: their JSON text, the
// connection's outbound queue, and the send operations that put a message on it. Sending never
// touches the socket; the connection task takes messages from the queue and writes them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/parties/realtime/records.hpp"

namespace torv::parties::realtime {

inline constexpr const char* kPartyConnectionClosed = "Party connection is closed";
inline constexpr const char* kChatMessageTooLong = "Chat message too long";
inline constexpr std::size_t kMaxChatBytes = 2000;

namespace out {
struct Chat {
  std::string body;
};
struct Ping {};
struct AnnounceDeployment {
  std::string deployment_id;
  std::int64_t sequence = 0;
  ManifestSummary manifest_summary;
};
struct ParityStatus {
  std::string deployment_id;
  std::string status;
  std::optional<std::string> detail;  // left out when none
};
struct LaunchNow {
  std::string deployment_id;
  std::optional<std::int64_t> launch_in_ms;  // left out when none
};
struct LogChunk {
  std::optional<std::string> instance_id;  // left out when none
  std::vector<std::string> lines;
};
struct SubscribeLogs {
  std::string target_user_id;
};
struct UnsubscribeLogs {
  std::string target_user_id;
};
struct ClearChat {};
struct SetMcInfo {
  std::optional<std::string> mc_uuid;  // null when none
  std::optional<std::string> mc_username;
};
}  // namespace out

using OutboundEvent =
    std::variant<out::Chat, out::Ping, out::AnnounceDeployment, out::ParityStatus, out::LaunchNow, out::LogChunk,
                 out::SubscribeLogs, out::UnsubscribeLogs, out::ClearChat, out::SetMcInfo>;

// One compact JSON object, "type" first. Text that is not UTF-8 is written with U+FFFD in place
// of the bytes that do not decode, so encoding cannot fail.
std::string encode_outbound_event(const OutboundEvent& event);

// The connection's outbound queue: first in first out, any number of producers, one consumer,
// closed for good once the connection task ends.
//
// Log chunks are bounded: while the socket cannot get through, the log pump would otherwise
// grow the queue until the launcher runs out of memory. When a chunk arrives and `max_log_chunks`
// are queued, the oldest queued chunk is dropped; no other message ever is.
class OutboundQueue {
 public:
  static constexpr std::size_t kDefaultMaxLogChunks = 1000;
  // At least one chunk is always kept.
  explicit OutboundQueue(std::size_t max_log_chunks = kDefaultMaxLogChunks)
      : max_log_chunks_(max_log_chunks ? max_log_chunks : 1) {}

  // False once the queue is closed (the message is dropped).
  bool push(OutboundEvent event);
  // Puts messages a session took but could not see through back at the head, in their order,
  // before anything queued meanwhile. Nothing happens once the queue is closed.
  void requeue_front(std::vector<OutboundEvent> events);
  // The next message; waits until one arrives or the queue closes (then none).
  std::optional<OutboundEvent> pop();
  std::optional<OutboundEvent> try_pop();
  void close();
  bool closed() const;
  // Called after every message that got in, outside the queue's lock: the connection thread
  // waits on its socket, not on the queue, and is woken through this.
  void on_push(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<OutboundEvent> events_;
  std::size_t log_chunks_ = 0;
  std::size_t max_log_chunks_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// The send operations. Each returns at once; a closed queue fails with "Party connection is
// closed" (Party error).
Result<void> send_realtime_message(OutboundQueue& queue, OutboundEvent event);
// Trims Unicode white space at both ends; nothing left sends nothing; over 2000 bytes fails.
Result<void> send_party_chat_message(OutboundQueue& queue, std::string body);
Result<void> send_clear_chat(OutboundQueue& queue);
Result<void> send_launch_now(OutboundQueue& queue, std::string deployment_id, std::optional<std::int64_t> launch_in_ms);
Result<void> send_mc_info(OutboundQueue& queue, std::optional<std::string> mc_uuid,
                          std::optional<std::string> mc_username);
Result<void> send_parity_status(OutboundQueue& queue, std::string deployment_id, std::string status,
                                std::optional<std::string> detail);
// An empty list sends nothing.
Result<void> send_log_chunk(OutboundQueue& queue, std::optional<std::string> instance_id,
                            std::vector<std::string> lines);
Result<void> send_subscribe_logs(OutboundQueue& queue, std::string target_user_id);
Result<void> send_unsubscribe_logs(OutboundQueue& queue, std::string target_user_id);
Result<void> send_announce_deployment(OutboundQueue& queue, std::string deployment_id, std::int64_t sequence,
                                      ManifestSummary summary);

}  // namespace torv::parties::realtime
