#include "core/parties/deploy/platform.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <thread>

#include "core/json/write.hpp"

namespace torv::parties {

namespace {

api::PlatformRequest row(std::string_view name, std::vector<std::string> ids = {}) {
  return api::PlatformRequest{&api::operation(name), std::move(ids), {}, std::nullopt};
}

template <class... A>
std::string fill(std::string_view format, const A&... args) {
  return fmt::vformat(format, fmt::make_format_args(args...));
}

}  // namespace

Result<RegisterDeploymentResponse> register_party_deployment(const api::PlatformContext& ctx, const std::string& token,
                                                             const std::string& party_id, std::string body_json) {
  auto req = row("register_party_deployment", {party_id});
  req.json_body = std::move(body_json);
  return api::call<RegisterDeploymentResponse>(ctx, token, req);
}

Result<CommitDeploymentResponse> commit_party_deployment(const api::PlatformContext& ctx, const std::string& token,
                                                         const std::string& party_id,
                                                         const std::string& deployment_id) {
  return api::call<CommitDeploymentResponse>(ctx, token, row("commit_party_deployment", {party_id, deployment_id}));
}

Result<CurrentDeploymentResponse> get_current_party_deployment(const api::PlatformContext& ctx,
                                                               const std::string& token, const std::string& party_id) {
  return api::call<CurrentDeploymentResponse>(ctx, token, row("get_current_party_deployment", {party_id}));
}

std::string write_register_body(const std::string& zip_sha256, std::int64_t size_bytes,
                                const DeployManifest& manifest) {
  // Key order is fixed here; the manifest keeps its own (ascending) order inside.
  return fmt::format(R"({{"zip_sha256":{},"size_bytes":{},"manifest":{}}})", json::dump(json::Json(zip_sha256)),
                     size_bytes, write_manifest_value(manifest));
}

std::string url_host_for_log(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "?";
  std::string_view rest = url.substr(scheme_end + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

VoidResult upload_party_deployment_zip(const net::HttpClient& shared, const std::string& upload_url,
                                       const std::filesystem::path& bundle, std::uint64_t size_bytes,
                                       const UploadOptions& options) {
  const api::Operation& op = api::operation("upload_party_deployment_zip");
  std::optional<CoreError> last;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(options.retry_wait);
    // A client of its own per attempt: a fresh connection pool.
    net::HttpClient client(net::HttpClientOptions{shared.user_agent(), shared.extra_ca_file()});
    net::HttpRequest request;
    request.method = "PUT";
    request.url = upload_url;
    request.headers.emplace_back("content-type", "application/zip");
    request.body_file = bundle;
    auto response = client.send(request);
    if (!response) {
      const std::array<std::string, 1> chain{response.error().message};
      const std::string text = api::format_error_chain(chain);
      spdlog::warn("party deploy: PUT upload attempt {}/{} failed: {}", attempt, options.attempts, text);
      last = CoreError::http(fill(op.texts->send, size_bytes, attempt, options.attempts, text));
      continue;
    }
    spdlog::info("party deploy: PUT upload attempt {} completed status={}", attempt, response->status_text());
    if (response->ok()) return {};
    return fail(CoreError::http(fill(op.texts->status, response->status_text(), response->body)));
  }
  return fail(last.value_or(CoreError::http("upload_party_deployment_zip: no attempt made")));
}

}  // namespace torv::parties
