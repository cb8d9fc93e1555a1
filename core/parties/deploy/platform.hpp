#pragma once
// The platform's deployment requests, typed beside the deployment records, and the bundle's
// trips to and from the storage addresses the platform hands out. Storage requests never carry
// the platform token: the address itself is the permission.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/parties/deploy/records.hpp"
#include "core/platform_client/client.hpp"

namespace torv::parties {

// The register request; `body_json` is the compact {zip_sha256, size_bytes, manifest} body.
Result<RegisterDeploymentResponse> register_party_deployment(const platform_client::PlatformContext& ctx,
                                                             const std::string& token, const std::string& party_id,
                                                             std::string body_json);
Result<CommitDeploymentResponse> commit_party_deployment(const platform_client::PlatformContext& ctx,
                                                         const std::string& token, const std::string& party_id,
                                                         const std::string& deployment_id);
Result<CurrentDeploymentResponse> get_current_party_deployment(const platform_client::PlatformContext& ctx,
                                                               const std::string& token, const std::string& party_id);

// The register body: the bundle's digest and size, then the manifest in its value form.
std::string write_register_body(const std::string& zip_sha256, std::int64_t size_bytes, const DeployManifest& manifest);

// The host of a URL for log lines and error texts, as the transport reads it (net::url_host), or
// "?" when it is no URL the transport would send to. Nothing else of the URL shows: neither a
// user name and password nor the query, where pre-signed addresses keep their signature.
std::string url_host_for_log(std::string_view url);

// The bundle is the leader's game folder: it travels only encrypted or within this machine. The
// failures for an address that is neither, named by the platform or reached by a redirect.
CoreError refused_deployment_upload(std::string_view url);
CoreError refused_deployment_download(std::string_view url);

struct UploadOptions {
  int attempts = 2;
  // Pause after a transport failure before the next attempt.
  std::chrono::milliseconds retry_wait{500};
};

// PUTs the bundle to `upload_url`, streamed from its file with its length (the bundle can be
// the leader's whole game folder, so it is never read into memory). Each attempt builds its own
// client with the shared client's user agent, so no connection of a failed attempt is reused.
// Only a transport failure is tried again; any answer outside 200..299 ends the upload. A
// redirect is followed only to https or this machine (refused_deployment_upload otherwise).
Result<void> upload_party_deployment_zip(const platform_client::PlatformContext& ctx, const std::string& upload_url,
                                         const std::filesystem::path& bundle, std::uint64_t size_bytes,
                                         const UploadOptions& options = {});

// The deployment ZIP behind the pre-signed download URL, whole. No token, as for the upload; a
// redirect is followed only to https or this machine (refused_deployment_download otherwise).
Result<std::string> download_party_deployment_zip(const platform_client::PlatformContext& ctx,
                                                  const std::string& download_url);

// The same request with the body handed to `sink` piece by piece as it arrives, so a large
// bundle never sits in memory whole; `sink` answering false stops the transfer (the caller
// knows why and reports that instead). Answers the number of bytes received. An error page is
// never handed to `sink`.
Result<std::uint64_t> stream_party_deployment_zip(const platform_client::PlatformContext& ctx,
                                                  const std::string& download_url,
                                                  const std::function<bool(std::string_view)>& sink);

}  // namespace torv::parties
