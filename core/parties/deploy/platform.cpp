/*
 * Sends the deployment calls to the platform and carries bundle bytes to and from storage
 * addresses. The three JSON calls build a request with row, hand it over with the token, and get a
 * typed answer back from platform_client::call. The storage transfers take no token; they look up
 * a named operation and pass a refusal function that supplies the error for a disallowed address.
 * A publish has to go register, upload, commit, because the upload address and the deployment id
 * both come from the register answer.
 */
#include "core/parties/deploy/platform.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>

#include "core/json/write.hpp"
#include "core/net/url.hpp"
#include "core/platform_client/storage.hpp"

namespace torv::parties {

namespace {

using platform_client::row;

using platform_client::format_text;

}  // namespace

Result<RegisterDeploymentResponse> register_party_deployment(const platform_client::PlatformContext& ctx,
                                                             const std::string& token, const std::string& party_id,
                                                             std::string body_json) {
  // The body is attached after row has built the request, because only this one of the three calls
  // sends JSON.
  auto req = row("register_party_deployment", {party_id});
  req.json_body = std::move(body_json);
  return platform_client::call<RegisterDeploymentResponse>(ctx, token, req);
}

Result<CommitDeploymentResponse> commit_party_deployment(const platform_client::PlatformContext& ctx,
                                                         const std::string& token, const std::string& party_id,
                                                         const std::string& deployment_id) {
  // The party id goes first and the deployment id second. Both are plain strings, so swapping them
  // would still compile.
  return platform_client::call<CommitDeploymentResponse>(ctx, token,
                                                         row("commit_party_deployment", {party_id, deployment_id}));
}

Result<CurrentDeploymentResponse> get_current_party_deployment(const platform_client::PlatformContext& ctx,
                                                               const std::string& token, const std::string& party_id) {
  return platform_client::call<CurrentDeploymentResponse>(ctx, token, row("get_current_party_deployment", {party_id}));
}

// The digest goes through json::dump to be quoted and escaped, while the manifest is already JSON
// text and is inserted as it stands; dumping it again would turn the object into a string. The
// doubled braces are literal ones for fmt, so a size of 1024 gives
// {"zip_sha256":"...","size_bytes":1024,"manifest":{...}}.
std::string write_register_body(const std::string& zip_sha256, std::int64_t size_bytes,
                                const DeployManifest& manifest) {
  // Key order is fixed here; the manifest keeps its own (ascending) order inside.
  return fmt::format(R"({{"zip_sha256":{},"size_bytes":{},"manifest":{}}})", json::dump(json::Json(zip_sha256)),
                     size_bytes, write_manifest_value(manifest));
}

std::string url_host_for_log(std::string_view url) {
  std::string host = net::url_host(std::string(url));
  return host.empty() ? "?" : host;
}

// Serves two checks with one text: the publish calls it for the address in the register answer,
// and the upload passes it on as a callback for addresses met on the way.
CoreError refused_deployment_upload(std::string_view url) {
  return CoreError::party(
      fmt::format("refusing to upload the deployment over plain HTTP to {}", url_host_for_log(url)));
}

CoreError refused_deployment_download(std::string_view url) {
  return CoreError::party(
      fmt::format("refusing to download the deployment over plain HTTP from {}", url_host_for_log(url)));
}

Result<void> upload_party_deployment_zip(const platform_client::PlatformContext& ctx, const std::string& upload_url,
                                         const std::filesystem::path& bundle, std::uint64_t size_bytes,
                                         const UploadOptions& options) {
  const platform_client::Operation& op = platform_client::operation("upload_party_deployment_zip");
  platform_client::StorageUpload how{&op, options.attempts, options.retry_wait, true, {}, {}};
  // The callbacks capture locals by reference, so they may run only while this function is active.
  // Here size_bytes goes into the error text alone; it is not handed to upload_to_storage.
  how.send_failed = [&](int attempt, const std::string& transport_text) {
    const std::array<std::string, 1> chain{transport_text};
    const std::string text = platform_client::format_error_chain(chain);
    spdlog::warn("party deploy: PUT upload attempt {}/{} failed: {}", attempt, options.attempts, text);
    return CoreError::http(format_text(op.texts->send, size_bytes, attempt, options.attempts, text));
  };
  // Only logs the status; whether it counts as success is settled in upload_to_storage.
  how.answered = [](int attempt, const net::HttpResponse& answer) {
    spdlog::info("party deploy: PUT upload attempt {} completed status={}", attempt, answer.status_text());
  };
  how.https_or_loopback = refused_deployment_upload;
  return platform_client::upload_to_storage(ctx, upload_url, bundle, how);
}

Result<std::string> download_party_deployment_zip(const platform_client::PlatformContext& ctx,
                                                  const std::string& download_url) {
  // The sink answers true for each chunk, so this side does not stop a transfer early. If the
  // stream fails, the error is returned and the part already collected is dropped.
  std::string body;
  TORV_TRY_VOID(stream_party_deployment_zip(ctx, download_url, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  }));
  return body;
}

Result<std::uint64_t> stream_party_deployment_zip(const platform_client::PlatformContext& ctx,
                                                  const std::string& download_url,
                                                  const std::function<bool(std::string_view)>& sink) {
  // Nothing is buffered here: the caller's sink goes straight to the storage request, so its
  // answer of false takes effect there.
  return platform_client::get_from_storage(ctx, platform_client::operation("download_party_deployment_zip"),
                                           download_url, sink, refused_deployment_download);
}

}  // namespace torv::parties
