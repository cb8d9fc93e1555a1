// Log routes of the local API: the same listing, reading and summary as the log commands,
// answered over HTTP, and the live log stream of a run as server-sent events.

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "core/json/write.hpp"
#include "core/log/listing.hpp"
#include "core/log/live.hpp"
#include "core/log/reading.hpp"
#include "core/runtime/blocking.hpp"
#include "core/state/db.hpp"

namespace torv::app::api {

struct LogFileQuery {
  std::string path;
  std::optional<std::uint64_t> max_lines;
};
TORV_JSON_RECORD(LogFileQuery, path, max_lines)

struct CrashReportQuery {
  std::string path;
};
TORV_JSON_RECORD(CrashReportQuery, path)

namespace {

constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
constexpr std::string_view kLogEvent = "log";
constexpr std::string_view kLaggedEvent = "lagged";
constexpr std::string_view kLaggedData = R"({"reason":"slow_consumer"})";
constexpr std::string_view kUnwritableLine = "{}";

// How long one wait on the subscription lasts at most, so a stream that ends (client gone,
// server stopping) lets go of its writer soon.
constexpr std::chrono::milliseconds kPullSlice{200};
// A pull hands over at most this much at once; the rest waits for the next pull.
constexpr std::size_t kPullBatchBytes = 64 * 1024;

const Route instance_logs_route(Method::Get, "/v1/instances/{id}/logs", [](Request& req) -> Reply {
  AppState& app = req.app();
  const std::string& id = req.param("id");
  auto list =
      runtime::run_blocking_or_fail(app.rt, [&] { return log::list_instance_log_files(*app.db, app.data_dir, id); });
  if (!list) return api_error_from_message(list.error().display());
  return Response::json(*list);
});

const Route profile_logs_route(Method::Get, "/v1/profiles/{id}/logs", [](Request& req) -> Reply {
  AppState& app = req.app();
  const std::string& id = req.param("id");
  auto game_dir = log::find_profile_game_dir(*app.db, id);
  if (!game_dir) return api_error_from_core_error(std::move(game_dir.error()));
  if (!*game_dir) return ApiError::not_found(fmt::format(log::kProfileNotFound, id));
  const auto root = log::profile_log_root(**game_dir);
  auto list = runtime::run_blocking_or_fail(app.rt, [&] { return log::list_log_files(root, app.data_dir); });
  if (!list) return api_error_from_core_error(std::move(list.error()));
  return Response::json(*list);
});

const Route log_file_route(Method::Get, "/v1/logs/file", [](Request& req, Query<LogFileQuery> q) -> Reply {
  AppState& app = req.app();
  auto text = runtime::run_blocking_or_fail(
      app.rt, [&] { return log::read_known_log_tail(*app.db, app.data_dir, q->path, q->max_lines); });
  if (!text) return api_error_from_message(text.error().display());
  Response r;
  r.content_type = std::string(kTextContentType);
  r.body = std::move(*text);
  return r;
});

const Route crash_report_route(Method::Get, "/v1/logs/crash-report",
                               [](Request& req, Query<CrashReportQuery> q) -> Reply {
                                 AppState& app = req.app();
                                 auto summary = runtime::run_blocking_or_fail(app.rt, [&] {
                                   return log::read_known_crash_summary(*app.db, app.data_dir, q->path);
                                 });
                                 if (!summary) {
                                   // A read failure answers with the system's words alone.
                                   const CoreError& e = summary.error();
                                   return api_error_from_message(e.kind() == CoreError::Kind::Io ? e.message()
                                                                                                 : e.display());
                                 }
                                 return Response::json(*summary);
                               });

std::string log_frame(const log::LogLine& line) {
  std::string data;
  try {
    data = json::write(line);
  } catch (...) {
    data = std::string(kUnwritableLine);
  }
  return format_sse_event(SseEvent{.data = std::move(data), .event = std::string(kLogEvent)});
}

// Pulls a run's lines from its subscription at the writer's pace: a client that reads slowly
// leaves the subscription behind, and the lines it lost are reported as one "lagged" event.
class RunLogSource {
 public:
  RunLogSource(std::unique_ptr<log::LogReceiver> rx, std::string run_id, std::weak_ptr<EventStream> stream)
      : rx_(std::move(rx)), run_id_(std::move(run_id)), stream_(std::move(stream)) {}

  std::string operator()(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string out;
    for (;;) {
      // Take what is there without waiting, up to one batch.
      while (out.size() < kPullBatchBytes) {
        if (!take(rx_->try_recv(), out)) break;
      }
      if (!out.empty()) return out;
      if (auto s = stream_.lock(); !s || s->is_closed()) return out;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;  // quiet the whole interval: the writer sends a keep-alive
      take(rx_->recv_for(std::min(left, kPullSlice)), out);
    }
  }

 private:
  // Adds the frame of one item, if any; false when nothing was there.
  bool take(const log::RecvResult& item, std::string& out) {
    if (std::holds_alternative<log::Empty>(item)) return false;
    if (const auto* line = std::get_if<log::LogLine>(&item)) {
      if (line->instance_id == run_id_) out += log_frame(*line);
      return true;
    }
    out += format_sse_event(SseEvent{.data = std::string(kLaggedData), .event = std::string(kLaggedEvent)});
    return true;
  }

  std::unique_ptr<log::LogReceiver> rx_;
  std::string run_id_;
  std::weak_ptr<EventStream> stream_;
};

const Route run_log_stream_route(Method::Get, "/v1/runs/{id}/logs/stream", [](Request& req) -> Reply {
  std::shared_ptr<log::LogBroadcast> channel = req.api().log_tx ? req.api().log_tx : req.app().log_tx;
  // Without a channel nothing is ever published: the stream carries keep-alives only.
  if (!channel) channel = std::make_shared<log::LogBroadcast>();
  auto stream = std::make_shared<EventStream>();
  auto source = std::make_shared<RunLogSource>(channel->subscribe(), req.param("id"), stream);
  stream->set_source([source](std::chrono::milliseconds wait) { return (*source)(wait); });
  return Response::event_stream(stream, req.app().timings.log_stream_keep_alive);
});

}  // namespace
}  // namespace torv::app::api
