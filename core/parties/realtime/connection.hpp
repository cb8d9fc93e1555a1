#pragma once
// The party realtime connection: one long-lived WebSocket to the party service per open party,
// kept up by a thread of its own that connects, runs the session and reconnects with back-off.
// The rest of the program holds only its `RealtimeHandle`: the outbound queue the send
// operations write to, and the means to stop the thread. The socket code (Boost.Beast, Asio,
// OpenSSL) stays in the .cpp.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "core/parties/realtime/endpoint.hpp"
#include "core/parties/realtime/event.hpp"
#include "core/parties/realtime/outbound.hpp"
#include "core/runtime/guarded.hpp"

namespace torv::parties::realtime {

inline constexpr const char* kPartyRealtimeNotConnected = "Party realtime is not connected";

// Receives every status and every decoded message of one connection, on the connection's
// thread and in order. It must not block: the connection waits for each call.
using RealtimeEventSink = std::function<void(RealtimeEvent)>;

// Gives the platform access token for the next attempt, or a text why there is none (the
// attempt then goes ahead with the last token that was given).
using RealtimeTokenSource = std::function<Result<std::string>()>;

// The one-shot stop of a connection thread. Firing twice is harmless; the thread wakes from
// whatever it waits on.
class StopSignal {
 public:
  void fire();
  bool fired() const;
  // `wake` is called (once) when the signal fires; at once when it has fired already.
  void on_fire(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> wake_;
};

// The waits of the connection. The defaults are the product's.
struct ConnectionOptions {
  std::chrono::milliseconds ping_period{25000};
  // One second of back-off; the delays are 1, 2, 4, 8, 16 and then 30 of these.
  std::chrono::milliseconds backoff_unit{1000};
  // An attempt (name lookup, TCP, TLS, upgrade) that has not finished by then fails: the stop
  // is not looked at during an attempt, so a silent service would otherwise hold every stop.
  std::chrono::milliseconds attempt_limit{15000};
  // How long a stop waits for the service to answer the close frame before the socket is cut.
  std::chrono::milliseconds close_limit{2000};
  // PEM file of one more trusted CA for wss (beside the system's), empty for none.
  std::string extra_ca_file;
};

// The handle of one live connection. Never copied: whoever takes it out of the slot owns it.
// Dropping it stops the connection like `shutdown_realtime` and waits for the thread's end.
class RealtimeHandle {
 public:
  // A handle without a connection thread: what is sent stays in `outbound` until someone reads
  // it there (tests use it to see what a command queues).
  RealtimeHandle(std::string party_id, std::shared_ptr<OutboundQueue> outbound);
  ~RealtimeHandle();
  RealtimeHandle(const RealtimeHandle&) = delete;
  RealtimeHandle& operator=(const RealtimeHandle&) = delete;

  const std::string& party_id() const { return party_id_; }
  // The send operations of outbound.hpp put messages here; they never wait.
  OutboundQueue& outbound() const { return *outbound_; }

 private:
  friend std::unique_ptr<RealtimeHandle> spawn_realtime_connection(std::string, std::string, RealtimeTokenSource,
                                                                   RealtimeEventSink, ConnectionOptions);
  friend void shutdown_realtime(RealtimeHandle& handle);

  std::string party_id_;
  std::shared_ptr<OutboundQueue> outbound_;
  std::mutex stop_mutex_;
  std::shared_ptr<StopSignal> stop_;  // null once taken out to fire it
  std::mutex task_mutex_;
  std::optional<std::thread> task_;  // none once taken out to wait for it
};

// The application's slot for the connection of the party whose page is open.
using RealtimeSlot = runtime::Guarded<std::unique_ptr<RealtimeHandle>>;

// Runs `send` on the outbound queue of the connection the slot holds, under the slot's lock
// (sends only queue, so the lock is short). An empty slot gives "Party realtime is not
// connected"; a failed send the core error's text.
Result<void> send_on_party_connection(RealtimeSlot& slot, const std::function<Result<void>(OutboundQueue&)>& send);

// Starts the connection thread for `party_id` at "{base}/parties/{party}/ws" (trailing "/" of
// the base removed, the party id one encoded path segment) and returns at once. The last
// "set_mc_info" it sent goes first on every later session, and a chat a session took without
// seeing the service relay it back goes out again, first, on the next one. Once the stop has
// fired, sends fail with "Party connection is closed".
std::unique_ptr<RealtimeHandle> spawn_realtime_connection(std::string base_url, std::string party_id,
                                                          RealtimeTokenSource token, RealtimeEventSink sink,
                                                          ConnectionOptions options = {});

// `text` cut to `limit` bytes and "…" appended when it is longer; the cut never splits a
// character.
std::string truncate_for_log(std::string_view text, std::size_t limit);

// Fires the stop and waits for the connection thread to end. A second call returns at once.
void shutdown_realtime(RealtimeHandle& handle);

}  // namespace torv::parties::realtime
