/*
 * Moves events from the in-memory queue through the database outbox to the platform API. The loop
 * stores each received event in the outbox and, on ticks, at start and at the end, flushes it:
 * read a batch under the database lock, post it without the lock, then delete the sent rows under
 * the lock again. Rows leave only after a successful post, so a failed upload is retried by a
 * later flush.
 */
#include "core/analytics/upload.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/analytics/outbox.hpp"
#include "core/net/http_client.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"

namespace torv::analytics {

namespace {

// Off exactly when the stored value is "0"; an absent key or a failed read counts as on.
bool analytics_enabled(state::Connection& c) {
  auto v = state::read_setting(c, kAnalyticsEnabledKey);
  return !(v && *v && **v == "0");
}

// What one request needs, copied out of the database so that it stays usable after the lock is
// released.
struct Batch {
  std::vector<StoredAnalyticsEvent> events;
  std::optional<std::string> bearer;
};

// Step one of a flush, under the lock: none when there is nothing to send.
std::optional<Batch> read_batch(const UploadTarget& t) {
  return t.db.with([&](state::Connection& c) -> std::optional<Batch> {
    // Checked for each batch, so switching analytics off also stops a flush that is under way
    // before its next request.
    if (!analytics_enabled(c)) {
      (void)bound_outbox(c, 0);
      return std::nullopt;
    }
    auto rows = take_batch(c, kBatchSize);
    if (!rows) {
      spdlog::debug("analytics take_batch failed: {}", rows.error().display());
      return std::nullopt;
    }
    // An unset bearer source is not called; the batch then goes out without an Authorization
    // header.
    Batch b{std::move(*rows), t.bearer ? t.bearer(c) : std::nullopt};
    if (b.events.empty()) return std::nullopt;
    return b;
  });
}

// Fails both when no response came and when the response is not ok; the caller treats the two
// alike and keeps the rows.
Result<void> post_batch(const UploadTarget& t, const Batch& b) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = t.api_base_url + kAnalyticsPath;
  req.body = analytics_batch_body(t.context, b.events);
  req.headers.emplace_back("Content-Type", "application/json");
  if (b.bearer) req.headers.emplace_back("Authorization", "Bearer " + *b.bearer);
  req.low_speed_window = t.low_speed_window;
  auto res = t.http.send(req);
  if (!res) return fail(CoreError::http(fmt::format("analytics post: {}", res.error().message)));
  if (!res->ok()) return fail(CoreError::http(fmt::format("analytics post failed ({})", res->status_text())));
  return {};
}

// Reads the setting for each event, so a change applies from the next one. Insert and trim share
// one hold of the lock: with 5000 rows stored, a new event pushes out the oldest. An event that
// cannot be inserted is logged and lost, since the loop does not keep it.
void store_event(const UploadTarget& t, const runtime::AnalyticsEvent& e) {
  t.db.with([&](state::Connection& c) {
    if (!analytics_enabled(c)) {
      spdlog::debug("analytics disabled: dropping {}", e.name);
      return;
    }
    if (auto r = enqueue(c, e); !r) {
      spdlog::debug("analytics enqueue failed: {}", r.error().display());
      return;
    }
    if (auto r = bound_outbox(c, kOutboxKeep); !r)
      spdlog::debug("analytics bound_outbox failed: {}", r.error().display());
  });
}

std::function<bool()> coin_flip() {
  // std::function needs a copyable callable; the shared pointer lets its copies advance one
  // generator instead of repeating the same sequence.
  auto rng = std::make_shared<std::mt19937>(std::random_device{}());
  return [rng] { return ((*rng)() & 1u) != 0; };
}

}  // namespace

std::string analytics_batch_body(const AnalyticsContext& ctx, const std::vector<StoredAnalyticsEvent>& events) {
  // The ordered kind writes keys in the order they are added here: context before events, and
  // name, client_ts, props in each event.
  nlohmann::ordered_json body;
  body["context"] = nlohmann::ordered_json{{"install_id", ctx.install_id},
                                           {"app_version", ctx.app_version},
                                           {"os", ctx.os},
                                           {"arch", ctx.arch},
                                           {"session_id", ctx.session_id}};
  auto list = nlohmann::ordered_json::array();
  for (const auto& e : events) {
    nlohmann::ordered_json ev;
    ev["name"] = e.name;
    ev["client_ts"] = e.client_ts;
    // The props keep the key order of their sorted map.
    ev["props"] = nlohmann::ordered_json(e.props);
    list.push_back(std::move(ev));
  }
  body["events"] = std::move(list);
  return body.dump();
}

// With 120 rows and no failure this sends 50, 50 and 20, and a fourth read finds nothing and ends
// the loop.
void flush_analytics(const UploadTarget& t) {
  for (;;) {
    auto batch = read_batch(t);
    if (!batch) return;
    // The request goes out without the database lock.
    if (auto sent = post_batch(t, *batch); !sent) {
      spdlog::debug("analytics flush deferred: {}", sent.error().display());
      return;
    }
    std::vector<std::int64_t> ids;
    for (const auto& e : batch->events) ids.push_back(e.id);
    auto deleted = t.db.with([&](state::Connection& c) { return delete_batch(c, ids); });
    // Going on would read the same rows and send them again without end, so the flush stops here;
    // the next flush sends them again.
    if (!deleted) {
      spdlog::warn("analytics delete_batch failed: {}", deleted.error().display());
      return;
    }
  }
}

void run_analytics_loop(const UploadTarget& target, runtime::AnalyticsReceiver& rx, LoopOptions options) {
  using steady = std::chrono::steady_clock;
  if (!options.tick_first) options.tick_first = coin_flip();
  // At least 1 ms, because the tick computation below divides by the period.
  const auto period = std::max(options.period, std::chrono::milliseconds(1));
  flush_analytics(target);
  const steady::time_point created = steady::now();
  steady::time_point next_tick = created;  // the first tick is due at once
  // Holds a received event, or the closed state, while a due tick goes first, so that nothing
  // taken from the queue is lost.
  std::optional<runtime::EventQueue::Received> pending;
  for (;;) {
    if (!pending) {
      // A due tick must not be held up by waiting, so the queue is only polled then; otherwise the
      // wait ends at the next tick at the latest.
      auto got = steady::now() >= next_tick ? rx.try_receive() : rx.receive_until(next_tick);
      if (got.status != runtime::EventQueue::Status::Empty) pending = std::move(got);
    }
    const auto now = steady::now();
    const bool tick_due = now >= next_tick;
    if (!tick_due && !pending) continue;
    // The choice is made only when both are ready. Picking at random keeps a steady stream of
    // events from starving the flushes, and slow flushes from starving the events.
    if (tick_due && (!pending || options.tick_first())) {
      flush_analytics(target);
      // Missed ticks are skipped: the next one falls on the next period mark after now.
      const auto elapsed = steady::now() - created;
      // Measured after the flush and counted from the start, so marks do not drift. With a 30 s
      // period and 95 s elapsed, 95 / 30 gives 3 and the next tick falls at 120 s.
      next_tick = created + (elapsed / period + 1) * period;
      continue;
    }
    if (pending->status == runtime::EventQueue::Status::Closed) {
      flush_analytics(target);
      return;
    }
    store_event(target, *pending->event);
    pending.reset();
  }
}

}  // namespace torv::analytics
