#include "core/platform_client/storage.hpp"

#include <fmt/format.h>

#include <optional>
#include <thread>

namespace torv::platform_client {

VoidResult upload_to_storage(const net::HttpClient& http, const std::string& url, const std::filesystem::path& file,
                             const StorageUpload& how) {
  const Operation& op = *how.op;
  std::optional<CoreError> last;
  for (int attempt = 1; attempt <= how.attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(how.retry_wait);
    std::optional<net::HttpClient> own;
    if (how.fresh_client_each_attempt) own.emplace(net::HttpClientOptions{http.user_agent(), http.extra_ca_file()});
    net::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers.emplace_back("content-type", "application/zip");
    request.body_file = file;
    auto response = (own ? *own : http).send(request);
    if (!response) {
      last = how.send_failed ? how.send_failed(attempt, response.error().message)
                             : CoreError::http(format_text(op.texts->send, response.error().message));
      continue;
    }
    if (how.answered) how.answered(attempt, *response);
    if (response->ok()) return {};
    return fail(CoreError::http(format_text(op.texts->status, response->status_text(), response->body)));
  }
  return fail(last.value_or(CoreError::http(fmt::format("{}: no attempt made", op.name))));
}

}  // namespace torv::platform_client
