/*
 * Moves files to and from handed-out storage addresses, building its requests directly for the
 * HTTP client so that no bearer token is added. Downloads run once and stream through a sink;
 * uploads loop over attempts, and just a request that got no answer leads to another one. Both
 * directions check for a refused redirect before anything else, so the caller's own failure is
 * returned in place of a row text.
 */
#include "core/platform_client/storage.hpp"

#include <fmt/format.h>

#include <optional>
#include <thread>

namespace torv::platform_client {

// The row must have its own texts, as they are dereferenced without a check. The outcome is pieced
// together from what the callbacks saw and what send returned, because a transfer can break after
// its status has arrived.
Result<std::uint64_t> get_from_storage(const PlatformContext& ctx, const Operation& op, const std::string& url,
                                       const std::function<bool(std::string_view)>& sink,
                                       const net::ClearTextRefusal& https_or_loopback) {
  net::HttpRequest request;
  request.url = url;
  request.low_speed_window = ctx.low_speed_window;
  request.https_or_loopback = https_or_loopback;
  // Written by on_head and read by on_data, so it must be known before the first chunk; while it
  // is 0, chunks are drained and not passed on.
  long status = 0;
  std::uint64_t received = 0;
  request.on_head = [&](const net::HttpResponse& head) {
    status = head.status;
    return true;
  };
  request.on_data = [&](std::string_view chunk) {
    if (status < 200 || status >= 300) return true;  // an error page: drained, not kept
    received += chunk.size();
    return sink(chunk);
  };
  auto response = ctx.http.send(request);
  if (!response && response.error().refusal) return fail(*response.error().refusal);
  // Both values at 0 mean that no status line was seen at all, which makes this a send failure and
  // not a cut-off body.
  if (!response && status == 0 && response.error().status == 0)
    return fail(CoreError::http(format_text(op.texts->send, response.error().message)));
  // Takes the finished response first, then the status on_head saw, then the one in the error. A
  // 200 that breaks off passes the range check and ends in the parse text below; a 404 that breaks
  // off gets the status text.
  const long final_status = response ? response->status : (status ? status : response.error().status);
  // The storage service's error body is not ours to show.
  if (final_status < 200 || final_status >= 300)
    return fail(CoreError::http(format_text(op.texts->status, net::status_text(final_status))));
  if (!response) return fail(CoreError::http(format_text(op.texts->parse, response.error().message)));
  return received;
}

Result<void> upload_to_storage(const PlatformContext& ctx, const std::string& url, const std::filesystem::path& file,
                               const StorageUpload& how) {
  const Operation& op = *how.op;
  const net::HttpClient& http = ctx.http;
  std::optional<CoreError> last;
  // With attempts = 3 there are at most two pauses, before the second and the third try.
  for (int attempt = 1; attempt <= how.attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(how.retry_wait);
    // Lives for one pass of the loop, so the client and its connections are gone before the next
    // attempt starts.
    std::optional<net::HttpClient> own;
    if (how.fresh_client_each_attempt) own.emplace(net::HttpClientOptions{http.user_agent(), http.extra_ca_file()});
    net::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers.emplace_back("content-type", "application/zip");
    // The request is built anew for each attempt and names the file by path, so the file must stay
    // in place and unchanged until the function returns.
    request.body_file = file;
    request.low_speed_window = ctx.low_speed_window;
    request.https_or_loopback = how.https_or_loopback;
    auto response = (own ? *own : http).send(request);
    if (!response && response.error().refusal) return fail(*response.error().refusal);
    if (!response) {
      // Overwritten on each unanswered attempt, so the caller sees the failure of the last one.
      last = how.send_failed ? how.send_failed(attempt, response.error().message)
                             : CoreError::http(format_text(op.texts->send, response.error().message));
      // A refused hop (an address that cannot be read) sent nothing and is refused again.
      if (response.error().kind == net::TransportError::Kind::Refused) break;
      continue;
    }
    if (how.answered) how.answered(attempt, *response);
    if (response->ok()) return {};
    // An answer ends the loop whatever its status: a 503 on the first of three attempts is
    // returned at once.
    return fail(CoreError::http(format_text(op.texts->status, response->status_text(), response->body)));
  }
  // The fallback text applies when `attempts` is below 1 and the loop never ran.
  return fail(last.value_or(CoreError::http(fmt::format("{}: no attempt made", op.name))));
}

}  // namespace torv::platform_client
