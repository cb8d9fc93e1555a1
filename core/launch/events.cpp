/*
 * Sends launch progress, log lines and errors to the window, and reads back what a launch needs
 * from crash reports and settings. Progress and error events are each followed by a readable copy
 * in the launch log through emit_launch_log(). fail_launch() turns a plain text into a friendly
 * error and passes it to emit_launch_error(), which serves the crash sink and the window
 * independently, so either may be missing. The parsing and search helpers return nothing rather
 * than an error when their input is unusable.
 */
#include "core/launch/events.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/json/write.hpp"
#include "core/log/censor.hpp"
#include "core/os/files.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::launch {

namespace fs = std::filesystem;

void emit_launch_progress(const Reporter& r, std::string_view step, std::string_view detail) {
  if (!r.events) return;
  r.events->emit("launch-progress", json::to_json(LaunchProgressPayload{std::string(step), std::string(detail),
                                                                        std::nullopt, std::nullopt}));
  emit_launch_log(r, fmt::format("[{}] {}", step, detail));
}

void emit_launch_log(const Reporter& r, std::string_view line) {
  if (!r.events) return;
  r.events->emit("launch-log", json::to_json(LaunchLogPayload{std::string(line)}));
}

void emit_launch_error(const Reporter& r, const preflight::FriendlyError& e) {
  if (r.crash) {
    // The raw text leaves the process with the report: it is redacted first.
    r.crash->capture_launch_error(
        {std::string(e.code), e.title, e.explanation, e.remediation, log::censor_log_line(e.raw)});
  }
  if (!r.events) return;
  r.events->emit("launch-error", json::to_json(e));
  emit_launch_log(r, fmt::format("[error:{}] {}", e.code, e.raw));
}

std::string fail_launch(const Reporter& r, std::string text) {
  emit_launch_error(r, preflight::friendly_error_for(text));
  return text;
}

ProgressReporter make_progress_reporter(const Reporter& r, std::string step, std::string label, std::uint64_t every) {
  // The reporter is captured by value, but it holds only pointers: the sinks must outlive the
  // returned function.
  return [r, step = std::move(step), label = std::move(label), every](std::uint64_t current, std::uint64_t total) {
    // Lets through the first call, the last and every multiple: with every = 10 and total = 25
    // those are 1, 10, 20 and 25. Zero reports each call, and is tested before the modulo to avoid
    // a division by zero.
    if (!(current == 1 || current == total || every == 0 || current % every == 0)) return;
    std::string detail = fmt::format("{} ({}/{})", label, current, total);
    if (r.events) {
      r.events->emit("launch-progress", json::to_json(LaunchProgressPayload{step, detail, current, total}));
    }
    emit_launch_log(r, fmt::format("[{}] {}", step, detail));
  };
}

std::optional<CrashReportFinding> find_latest_crash_report(const fs::path& instance_dir, std::int64_t since) {
  fs::path dir = instance_dir / ".minecraft" / "crash-reports";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing or unreadable folder ends here as "no report".
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (entry.path().extension() != ".txt") continue;
    std::error_code tec;
    auto t = entry.last_write_time(tec);
    // A file whose time cannot be read, for instance because it has just been removed, is skipped
    // without ending the search.
    if (tec) continue;
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
    // Times before 1970 count as 0, so they still pass when `since` is 0.
    if (secs < 0) secs = 0;
    if (secs < since) continue;
    // Compared at full precision, while the `since` test uses whole seconds; on equal times the
    // file found first is kept.
    if (!best || t > best_time) {
      best = entry.path();
      best_time = t;
    }
  }
  if (!best) return std::nullopt;
  auto read = os::read_whole_file(*best);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return CrashReportFinding{*best, log::summarize_crash_report(text)};
}

std::optional<std::uint32_t> parse_allocated_ram_mb(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view s = *value;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!util::all_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches overflow and empty text: "+4096" gives 4096, "4294967296" does not fit in 32 bits and
  // gives none, and so does "+" alone.
  if (err != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> copy_optional_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  s = util::trim_ascii(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace torv::launch
