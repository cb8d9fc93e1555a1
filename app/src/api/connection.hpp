#pragma once
// The local API server's connection engine: the request workers, an accepted connection while
// the event loop owns it, and the socket stream httplib reads a request from and writes its
// answer to. Internal to app/src/api.

#include <httplib.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/os/fd.hpp"

namespace torv::app::api::detail {

// Request workers that grow with demand up to a cap: a request holds one from its complete head
// to its written answer, and an event stream for as long as it is open, so a fixed small pool
// would stall the rest behind a few open streams.
class ElasticPool : public httplib::TaskQueue {
 public:
  explicit ElasticPool(std::size_t max) : max_(max == 0 ? 1 : max) {}
  ~ElasticPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void work();

  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool shutdown_ = false;
};

using Clock = std::chrono::steady_clock;

// A silent peer gives up its connection after this long without a byte.
inline constexpr int kReadTimeoutMs = 5'000;
// A request head is read before any worker is spent on it. One that has not ended within this
// many bytes goes to a worker anyway, so httplib answers an overlong one as it always has (414
// for a long target) instead of us buffering without end.
inline constexpr std::size_t kMaxBufferedHead = 64u << 10;

// Set when a read of the current request ran past the request's deadline: its answer is then 408
// and the connection ends, whatever the route would have said.
inline thread_local bool t_request_timed_out = false;

inline constexpr const char* kTimeoutContentType = "text/plain; charset=utf-8";

// The 408 for a request whose head never arrived in full; written by the event loop, which has
// no httplib response to fill.
std::string raw_timeout_answer();

// Whether the bytes read so far hold a whole request head (or as much of one as we buffer). Only
// the bytes appended after `from` need looking at.
bool head_arrived(const std::string& pending, std::size_t from);

// One accepted connection while it waits for its next request or reads that request's head; the
// event loop owns it then, a worker while a request is processed. Closing it ends the socket.
struct Connection {
  Connection(int socket, std::size_t requests, Clock::time_point now)
      : fd(socket), requests_left(requests), idle_since(now), first_byte(now), last_byte(now) {}
  ~Connection() { ::shutdown(fd.get(), SHUT_RDWR); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  os::Fd fd;
  std::string pending;  // bytes of the next request(s), read ahead
  std::size_t requests_left;
  Clock::time_point idle_since;  // when it began waiting for its next request
  Clock::time_point first_byte;  // of the request now arriving: its deadline counts from here
  Clock::time_point last_byte;
};

// httplib writes a response's head and body in separate writes; without TCP_NODELAY on the
// accepted socket, Nagle's algorithm and the peer's delayed ACK hold every keep-alive answer
// with a body back by about 40 ms. httplib sets socket options only on the listening socket,
// so the server accepts connections itself and hands each request to httplib's processing.
// The stream starts with the bytes the event loop read ahead and stops reading at the request's
// deadline.
class SocketStream : public httplib::Stream {
 public:
  SocketStream(int fd, int read_timeout_ms, int write_timeout_ms, std::string buffered, Clock::time_point deadline)
      : fd_(fd),
        read_timeout_ms_(read_timeout_ms),
        write_timeout_ms_(write_timeout_ms),
        deadline_(deadline),
        buf_(std::move(buffered)) {}

  bool is_readable() const override;
  bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }

  // httplib reads request lines a byte at a time: reads are served from a buffer so that a
  // request costs a few system calls, not one per byte.
  ssize_t read(char* ptr, std::size_t size) override;
  // Bytes of a pipelined request already read from the socket, handed on to the next request.
  std::string take_buffered();

  ssize_t write(const char* ptr, std::size_t size) override;

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  static constexpr std::size_t kChunk = 8192;

  ssize_t take(char* ptr, std::size_t size);
  ssize_t recv_into(char* ptr, std::size_t size);
  bool wait(short events, int timeout_ms) const;
  void address(bool peer, std::string& ip, int& port) const;

  int fd_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  Clock::time_point deadline_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// Exposes httplib's per-request processing to our own connection loop.
class HttpServer : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // httplib ends streamed answers early once it believes the server is shutting down, which it
  // reads from its own listening socket field.
  void set_listening_socket(int fd) { svr_sock_ = fd; }
};

}  // namespace torv::app::api::detail
