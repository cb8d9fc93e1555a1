/*
 * Carries API requests between sockets and worker threads. The pool starts threads as jobs pile
 * up, the head check tells when enough bytes have been read ahead to spend a worker, and the
 * stream serves those bytes before it turns to the socket. A read past the deadline sets a
 * thread-local flag, which can be seen only on the thread that did the read.
 */
#include "app/src/api/connection.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/src/api/server.hpp"

namespace torv::app::api::detail {

// ---- request workers ----------------------------------------------------------------------

void ElasticPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(fn));
  // Grows only when queued jobs outnumber waiting workers: with one idle, a first job adds no
  // thread, a second queued behind it (2 > 1) does.
  if (jobs_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { work(); });
  cv_.notify_one();
}

void ElasticPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
  }
  // Notified and joined without the lock, because workers must retake it to leave their wait.
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void ElasticPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
    --idle_;
    // Testing the queue, not the flag, lets jobs queued before the shutdown still run.
    if (jobs_.empty()) return;  // shutting down
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

// ---- request heads ------------------------------------------------------------------------

std::string raw_timeout_answer() {
  return fmt::format(
      "HTTP/1.1 {} Request Timeout\r\nConnection: close\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}",
      kRequestTimeoutStatus, kTimeoutContentType, kRequestTimeoutBody.size(), kRequestTimeoutBody);
}

bool head_arrived(const std::string& pending, std::size_t from) {
  // The blank line may straddle two reads: with "\r\n\r" already pending and "\n" new, a search
  // starting at from would miss it.
  from = from >= 3 ? from - 3 : 0;
  return pending.find("\r\n\r\n", from) != std::string::npos || pending.size() >= kMaxBufferedHead;
}

// ---- the socket stream --------------------------------------------------------------------

bool SocketStream::is_readable() const {
  if (pos_ < buf_.size()) return true;
  // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left > 0 && wait(POLLIN, static_cast<int>(std::min<long long>(left, read_timeout_ms_)))) return true;
  // A peer that is merely silent for the read timeout also fails here, but without the flag.
  if (Clock::now() >= deadline_) t_request_timed_out = true;
  return false;
}

ssize_t SocketStream::read(char* ptr, std::size_t size) {
  if (pos_ < buf_.size()) return take(ptr, size);
  for (;;) {
    if (!is_readable()) return -1;
    ssize_t n;
    // Large reads go straight into the caller's memory; smaller ones fill the buffer first.
    if (size >= kChunk) {
      n = recv_into(ptr, size);
    } else {
      buf_.resize(kChunk);
      pos_ = 0;
      n = recv_into(buf_.data(), kChunk);
      buf_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n > 0) return take(ptr, size);
    }
    // The socket does not block: a wake-up without data waits again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

std::string SocketStream::take_buffered() {
  buf_.erase(0, pos_);
  pos_ = 0;
  return std::move(buf_);
}

ssize_t SocketStream::write(const char* ptr, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (!is_writable()) return -1;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

ssize_t SocketStream::take(char* ptr, std::size_t size) {
  std::size_t n = std::min(size, buf_.size() - pos_);
  std::memcpy(ptr, buf_.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t SocketStream::recv_into(char* ptr, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, ptr, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool SocketStream::wait(short events, int timeout_ms) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // Hang-ups and socket errors count as ready, so the following recv or send reports them.
    return r > 0 && !(p.revents & POLLNVAL);
  }
}

void SocketStream::address(bool peer, std::string& ip, int& port) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int r = peer ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len)
               : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  // On failure ip and port keep the caller's values.
  if (r != 0) return;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  ip = buf;
  port = ntohs(a.sin_port);
}

}  // namespace torv::app::api::detail
