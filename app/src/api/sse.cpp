#include "app/src/api/sse.hpp"

namespace torv::app::api {

namespace {
// Field values may not break the framing: line breaks are removed from names and ids.
std::string single_line(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\n' && c != '\r') out += c;
  return out;
}
}  // namespace

std::string format_sse_event(const SseEvent& event) {
  std::string out;
  if (!event.event.empty()) out += "event: " + single_line(event.event) + "\n";
  if (!event.id.empty()) out += "id: " + single_line(event.id) + "\n";
  // Each line of the data (CRLF, LF or CR ending) becomes its own data field.
  std::size_t start = 0;
  const std::string& d = event.data;
  for (std::size_t i = 0; i <= d.size(); ++i) {
    if (i == d.size() || d[i] == '\n' || d[i] == '\r') {
      out += "data: ";
      out.append(d, start, i - start);
      out += '\n';
      if (i < d.size() && d[i] == '\r' && i + 1 < d.size() && d[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  out += '\n';
  return out;
}

EventStream::EventStream(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool EventStream::send(const SseEvent& event) {
  std::string frame = format_sse_event(event);
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (queue_.size() >= capacity_) {
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(std::move(frame));
  cv_.notify_all();
  return true;
}

void EventStream::close() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  cv_.notify_all();
  if (queue_.empty()) finish_locked(lock);
}

bool EventStream::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventStream::on_close(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (finished_) {
    lock.unlock();
    fn();
    return;
  }
  on_close_.push_back(std::move(fn));
}

std::size_t EventStream::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void EventStream::set_source(Source source) {
  std::lock_guard lock(mutex_);
  source_ = std::make_shared<Source>(std::move(source));
}

EventStream::Batch EventStream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  Batch batch;
  if (source_ && queue_.empty() && !closed_) {
    auto source = source_;
    lock.unlock();
    batch.frames = (*source)(wait);
    lock.lock();
    if (finished_) batch.frames.clear();  // aborted meanwhile: nothing more is written
  } else {
    cv_.wait_for(lock, wait, [&] { return !queue_.empty() || closed_; });
  }
  while (!queue_.empty()) {
    batch.frames += queue_.front();
    queue_.pop_front();
  }
  if (closed_ && batch.frames.empty()) {
    batch.ended = true;
    finish_locked(lock);
  }
  return batch;
}

void EventStream::abort() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  queue_.clear();
  cv_.notify_all();
  finish_locked(lock);
}

void EventStream::finish_locked(std::unique_lock<std::mutex>& lock) {
  if (finished_) return;
  finished_ = true;
  auto callbacks = std::move(on_close_);
  on_close_.clear();
  // The source (and what it holds, such as a subscription) goes with the stream's end; a pull
  // still running keeps its own reference until it returns.
  auto source = std::move(source_);
  lock.unlock();
  source.reset();
  for (auto& fn : callbacks) fn();
  lock.lock();
}

}  // namespace torv::app::api
