/*
 * Turns typed outbound events into JSON text and holds them between the threads that send and the
 * one consumer. Each send function wraps its arguments in an out:: struct and goes through
 * send_realtime_message into OutboundQueue::push, where a refusal becomes a party error. Events
 * leave through pop or try_pop, and encode_outbound_event gives their text. One mutex guards the
 * deque, the chunk count, the closed flag and the wake callback. The count must equal the number
 * of LogChunk events in the deque, so code that adds or removes events has to adjust it under the
 * same lock.
 */
#include "core/parties/realtime/outbound.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json/write.hpp"
#include "core/util/utf8.hpp"

namespace torv::parties::realtime {

namespace {

using Json = nlohmann::ordered_json;

// Keeps the key in the object with a null value, whereas the other optional fields below leave
// their key out.
Json optional_or_null(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// ordered_json keeps insertion order, so starting every object here is what puts "type" first.
Json tagged(const char* type) { return Json{{"type", type}}; }

// std::visit needs a call operator for every alternative of OutboundEvent; a new message type does
// not compile until it has one here.
struct Encoder {
  Json operator()(const out::Chat& e) const {
    Json j = tagged("chat");
    j["body"] = e.body;
    return j;
  }
  Json operator()(const out::Ping&) const { return tagged("ping"); }
  Json operator()(const out::AnnounceDeployment& e) const {
    Json j = tagged("announce_deployment");
    j["deployment_id"] = e.deployment_id;
    j["sequence"] = e.sequence;
    j["manifest_summary"] = json::to_json(e.manifest_summary);
    return j;
  }
  Json operator()(const out::ParityStatus& e) const {
    Json j = tagged("parity_status");
    j["deployment_id"] = e.deployment_id;
    j["status"] = e.status;
    if (e.detail) j["detail"] = *e.detail;
    return j;
  }
  Json operator()(const out::LaunchNow& e) const {
    Json j = tagged("launch_now");
    j["deployment_id"] = e.deployment_id;
    // Tests presence, not value: a delay of 0 is still written as "launch_in_ms":0.
    if (e.launch_in_ms) j["launch_in_ms"] = *e.launch_in_ms;
    return j;
  }
  Json operator()(const out::LogChunk& e) const {
    Json j = tagged("log_chunk");
    if (e.instance_id) j["instance_id"] = *e.instance_id;
    j["lines"] = e.lines;
    return j;
  }
  Json operator()(const out::SubscribeLogs& e) const {
    Json j = tagged("subscribe_logs");
    j["target_user_id"] = e.target_user_id;
    return j;
  }
  Json operator()(const out::UnsubscribeLogs& e) const {
    Json j = tagged("unsubscribe_logs");
    j["target_user_id"] = e.target_user_id;
    return j;
  }
  Json operator()(const out::ClearChat&) const { return tagged("clear_chat"); }
  Json operator()(const out::SetMcInfo& e) const {
    Json j = tagged("set_mc_info");
    j["mc_uuid"] = optional_or_null(e.mc_uuid);
    j["mc_username"] = optional_or_null(e.mc_username);
    return j;
  }
};

bool is_log_chunk(const OutboundEvent& e) { return std::holds_alternative<out::LogChunk>(e); }

Result<void> closed_error() { return fail(CoreError::party(kPartyConnectionClosed)); }

}  // namespace

// A Chat with body "hi" becomes {"type":"chat","body":"hi"}.
std::string encode_outbound_event(const OutboundEvent& event) {
  // nlohmann escapes exactly '"', '\\' and the characters below U+0020 (\b \t \n \f \r, else
  // \u00xx in lowercase) and leaves '/', DEL and non-ASCII as they are.
  return std::visit(Encoder{}, event).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool OutboundQueue::push(OutboundEvent event) {
  // Copied under the lock but run after it is released, so the callback may use this queue without
  // deadlocking on the mutex.
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (is_log_chunk(event)) {
      if (log_chunks_ >= max_log_chunks_) {
        // The search cannot come back empty-handed: the bound is at least 1, so reaching it means
        // a chunk is queued. With a bound of 2 and [chunk1, chat, chunk2], pushing chunk3 leaves
        // [chat, chunk2, chunk3] and the count at 2.
        events_.erase(std::find_if(events_.begin(), events_.end(), is_log_chunk));
        --log_chunks_;
      }
      ++log_chunks_;
    }
    events_.push_back(std::move(event));
    wake = wake_;
  }
  cv_.notify_one();
  if (wake) wake();
  return true;
}

void OutboundQueue::requeue_front(std::vector<OutboundEvent> events) {
  if (events.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // These chunks left the count when they were popped, so they are added again. Nothing is
    // dropped here, and the count may pass the bound.
    for (const auto& e : events)
      if (is_log_chunk(e)) ++log_chunks_;
    // Inserting the whole range at once keeps its order: [A, B] put back before [C] gives [A, B,
    // C].
    events_.insert(events_.begin(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  }
  cv_.notify_one();
}

std::optional<OutboundEvent> OutboundQueue::pop() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and events queued before the wait began. As close()
  // empties the deque, finding it empty afterwards means the queue is closed.
  cv_.wait(lock, [&] { return !events_.empty() || closed_; });
  if (events_.empty()) return std::nullopt;
  OutboundEvent e = std::move(events_.front());
  events_.pop_front();
  if (is_log_chunk(e)) --log_chunks_;
  return e;
}

// Never waits. None can mean either empty or closed; closed() tells them apart.
std::optional<OutboundEvent> OutboundQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  OutboundEvent e = std::move(events_.front());
  events_.pop_front();
  if (is_log_chunk(e)) --log_chunks_;
  return e;
}

void OutboundQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Nobody reads the queue any more; what waits in it is released.
    events_.clear();
    // Must go together with the clear, or the count would no longer match the deque.
    log_chunks_ = 0;
    wake_ = nullptr;
  }
  // Wakes a consumer blocked in pop(), which then returns none.
  cv_.notify_all();
}

// Replaces any earlier callback. Events already queued do not trigger it; only later pushes do.
void OutboundQueue::on_push(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

bool OutboundQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Success means the event was queued, not that it was written; close() still discards it if it is
// waiting.
Result<void> send_realtime_message(OutboundQueue& queue, OutboundEvent event) {
  if (!queue.push(std::move(event))) return closed_error();
  return {};
}

Result<void> send_party_chat_message(OutboundQueue& queue, std::string body) {
  std::string_view trimmed = util::trim_unicode(body);
  if (trimmed.empty()) return {};
  // Counts bytes after trimming, not characters: 2000 pass and 2001 fail, so 1001 two-byte letters
  // are too long.
  if (trimmed.size() > kMaxChatBytes) return fail(CoreError::party(kChatMessageTooLong));
  return send_realtime_message(queue, out::Chat{std::string(trimmed)});
}

Result<void> send_clear_chat(OutboundQueue& queue) { return send_realtime_message(queue, out::ClearChat{}); }

Result<void> send_launch_now(OutboundQueue& queue, std::string deployment_id,
                             std::optional<std::int64_t> launch_in_ms) {
  return send_realtime_message(queue, out::LaunchNow{std::move(deployment_id), launch_in_ms});
}

Result<void> send_mc_info(OutboundQueue& queue, std::optional<std::string> mc_uuid,
                          std::optional<std::string> mc_username) {
  return send_realtime_message(queue, out::SetMcInfo{std::move(mc_uuid), std::move(mc_username)});
}

Result<void> send_parity_status(OutboundQueue& queue, std::string deployment_id, std::string status,
                                std::optional<std::string> detail) {
  return send_realtime_message(queue,
                               out::ParityStatus{std::move(deployment_id), std::move(status), std::move(detail)});
}

Result<void> send_log_chunk(OutboundQueue& queue, std::optional<std::string> instance_id,
                            std::vector<std::string> lines) {
  // Returns before the queue is touched, so an empty list succeeds even when the connection is
  // closed.
  if (lines.empty()) return {};
  return send_realtime_message(queue, out::LogChunk{std::move(instance_id), std::move(lines)});
}

Result<void> send_subscribe_logs(OutboundQueue& queue, std::string target_user_id) {
  return send_realtime_message(queue, out::SubscribeLogs{std::move(target_user_id)});
}

Result<void> send_unsubscribe_logs(OutboundQueue& queue, std::string target_user_id) {
  return send_realtime_message(queue, out::UnsubscribeLogs{std::move(target_user_id)});
}

Result<void> send_announce_deployment(OutboundQueue& queue, std::string deployment_id, std::int64_t sequence,
                                      ManifestSummary summary) {
  return send_realtime_message(queue, out::AnnounceDeployment{std::move(deployment_id), sequence, std::move(summary)});
}

}  // namespace torv::parties::realtime
