#include "core/parties/realtime/pump.hpp"

#include <algorithm>
#include <variant>

namespace torv::parties::realtime {

namespace {
constexpr std::chrono::milliseconds kCancelCheck{100};
}

void flush_log_chunks(RealtimeSlot& slot, PendingLines& pending) {
  if (pending.empty()) return;
  PendingLines lines = std::exchange(pending, {});
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (auto& [instance, line] : lines) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == instance; });
    if (it == groups.end()) it = groups.insert(groups.end(), {instance, {}});
    it->second.push_back(std::move(line));
  }
  slot.with([&](std::unique_ptr<RealtimeHandle>& handle) {
    if (!handle) return;
    for (auto& [instance, group] : groups) (void)send_log_chunk(handle->outbound(), instance, std::move(group));
  });
}

void realtime_pump(log::LogReceiver& logs, const std::weak_ptr<RealtimeSlot>& slot,
                   const runtime::CancellationToken& cancel, PumpOptions options) {
  using Clock = std::chrono::steady_clock;
  PendingLines pending;
  // The first tick is taken at once; the first timed flush comes one period later.
  Clock::time_point next_tick = Clock::now() + options.tick;
  while (!cancel.cancelled()) {
    auto held = slot.lock();
    if (!held) return;
    const auto now = Clock::now();
    if (now >= next_tick) {
      if (cancel.cancelled()) return;
      flush_log_chunks(*held, pending);
      while (next_tick <= now) next_tick += options.tick;
      continue;
    }
    // The channel cannot be woken by the cancel, so the wait is short enough to notice it soon.
    const auto wait =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now) + std::chrono::milliseconds(1),
                 kCancelCheck);
    auto got = logs.recv_for(wait);
    // A lag report: the lines the channel dropped for this pump are gone; reading goes on.
    if (auto* line = std::get_if<log::LogLine>(&got)) {
      pending.emplace_back(std::move(line->instance_id), std::move(line->line));
      if (pending.size() >= options.batch && !cancel.cancelled()) flush_log_chunks(*held, pending);
    }
  }
}

}  // namespace torv::parties::realtime
