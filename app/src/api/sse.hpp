#pragma once
// Server-sent events for streaming routes (live log lines). A handler makes an EventStream,
// hands its send() to the producer (a broadcast subscription, a task) and answers
// Response::event_stream(stream). The connection's thread writes what is queued and, when
// nothing comes for the keep-alive interval, a comment line so proxies and clients see the
// connection is alive. When the client goes away or the server stops, send() starts answering
// false and the on_close callback runs once, so the producer can drop its subscription.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torv::app::api {

struct SseEvent {
  std::string data;   // split into one "data:" line per line
  std::string event;  // written as "event:" when not empty
  std::string id;     // written as "id:" when not empty
};

// The wire form of one event, ending with the blank line.
std::string format_sse_event(const SseEvent& event);
// The keep-alive frame: an empty comment.
inline constexpr std::string_view kSseKeepAlive = ":\n\n";

class EventStream {
 public:
  // At most `capacity` frames wait for a slow client; beyond that the oldest are dropped.
  explicit EventStream(std::size_t capacity = 4096);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues an event. False once the stream has ended (nothing is queued then).
  bool send(const SseEvent& event);
  // Ends the stream once what is queued has been written.
  void close();
  bool is_closed() const;
  // Runs once when the stream ends for any reason; at once if it already has.
  void on_close(std::function<void()> fn);
  // Frames dropped because the client read too slowly.
  std::size_t dropped() const;
  // A producer the writer pulls from whenever nothing is queued: called on the writer's thread
  // with the longest time it may wait, it answers the frames to write next (empty when nothing
  // came in that time). A pulled stream follows its source at the client's pace, so a slow
  // client makes the source fall behind instead of this queue dropping frames.
  using Source = std::function<std::string(std::chrono::milliseconds)>;
  void set_source(Source source);

  // ---- for the connection writer ----
  struct Batch {
    std::string frames;  // empty when the wait ran out
    bool ended = false;  // closed and drained
  };
  Batch next(std::chrono::milliseconds wait);
  // The client went away or the server stops: the stream ends now, queued frames are dropped.
  void abort();

 private:
  void finish_locked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::size_t capacity_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
  bool finished_ = false;  // on_close has run
  std::vector<std::function<void()>> on_close_;
  std::shared_ptr<Source> source_;
};

}  // namespace torv::app::api
