/*
 * Wraps the platform's world endpoints and the storage transfers of world zips in typed functions.
 * Most of them build a request with `row` from an operation name, path values and an optional JSON
 * body, and let platform_client::call send it and read the answer into a record. find_world and
 * release_lease handle the response themselves because they read some answers differently. The zip
 * functions take a URL and no token. Nothing is kept between calls.
 */
#include "core/sync/cloud.hpp"

#include "core/json/write.hpp"
#include "core/platform_client/storage.hpp"
#include "core/util/date.hpp"

namespace torv::sync {

namespace {

using platform_client::row;

// Shared by acquire_lease and take_over_lease, so both ask for the same lease duration and differ
// only in the operation they call.
std::string lease_body(const std::string& device_id, const std::string& device_label) {
  return json::dump(json::to_json(LeaseRequest{device_id, device_label, LEASE_TTL_SECONDS}));
}

}  // namespace

Result<WorldListResponse> list_worlds(const platform_client::PlatformContext& ctx, const std::string& token) {
  return platform_client::call<WorldListResponse>(ctx, token, row("list_worlds", {}));
}

Result<WorldDetailResponse> get_world(const platform_client::PlatformContext& ctx, const std::string& token,
                                      const std::string& world_id) {
  return platform_client::call<WorldDetailResponse>(ctx, token, row("get_world", {world_id}));
}

// Separates "the platform has no such world" from failure: a 404 becomes an empty optional, and
// other error statuses stay errors. Callers for whom a missing world is an error can use
// get_world.
Result<std::optional<WorldDetailResponse>> find_world(const platform_client::PlatformContext& ctx,
                                                      const std::string& token, const std::string& world_id) {
  const auto req = row("get_world", {world_id});
  TORV_TRY(auto response, platform_client::receive_platform(ctx, token, req));
  // Must come before check_api_status, which would otherwise get to judge the 404 first.
  if (response.status == 404) return std::optional<WorldDetailResponse>{};
  TORV_TRY_VOID(platform_client::check_api_status(response, req.op->name));
  TORV_TRY(auto detail, platform_client::read_record<WorldDetailResponse>(*req.op, response));
  return std::optional<WorldDetailResponse>(std::move(detail));
}

Result<WorldUploadResponse> request_world_upload(const platform_client::PlatformContext& ctx, const std::string& token,
                                                 const std::string& world_id, const WorldUploadRequest& body) {
  return platform_client::call<WorldUploadResponse>(
      ctx, token, row("request_world_upload", {world_id}, json::dump(json::to_json(body))));
}

// The body is assembled by hand because the manifest is an arbitrary JSON value, not a record with
// fixed fields. Version number and digest travel with it in the same request.
Result<WorldUploadCommitResponse> commit_world_upload(const platform_client::PlatformContext& ctx,
                                                      const std::string& token, const std::string& world_id,
                                                      std::int32_t version_number, const std::string& zip_sha256,
                                                      const json::Value& manifest) {
  json::Json body = json::Json::object();
  body["manifest"] = json::detail::value_to_json(manifest);
  body["version_number"] = version_number;
  body["zip_sha256"] = zip_sha256;
  return platform_client::call<WorldUploadCommitResponse>(ctx, token,
                                                          row("commit_world_upload", {world_id}, json::dump(body)));
}

Result<LeaseAcquireResponse> acquire_lease(const platform_client::PlatformContext& ctx, const std::string& token,
                                           const std::string& world_id, const std::string& device_id,
                                           const std::string& device_label) {
  return platform_client::call<LeaseAcquireResponse>(
      ctx, token, row("acquire_lease", {world_id}, lease_body(device_id, device_label)));
}

Result<LeaseAcquireResponse> take_over_lease(const platform_client::PlatformContext& ctx, const std::string& token,
                                             const std::string& world_id, const std::string& device_id,
                                             const std::string& device_label) {
  return platform_client::call<LeaseAcquireResponse>(
      ctx, token, row("take_over_lease", {world_id}, lease_body(device_id, device_label)));
}

// Reshapes the platform's list into CloudWorldEntry values, in the order received. The answer is
// local to this function, so its strings can be moved out instead of copied. A failed request
// returns its error and no partial list.
Result<std::vector<CloudWorldEntry>> list_cloud_worlds(const platform_client::PlatformContext& ctx,
                                                       const std::string& token) {
  TORV_TRY(auto answer, list_worlds(ctx, token));
  std::vector<CloudWorldEntry> out;
  out.reserve(answer.worlds.size());
  for (auto& w : answer.worlds) {
    std::optional<LeaseStatus> lease;
    // A world without a lease keeps an empty optional. An expiry that cannot be parsed becomes 0,
    // the start of Unix time, so that the lease reads as long expired and does not fail the whole
    // list.
    if (w.lease)
      lease = LeaseStatus{std::move(w.lease->device_id), std::move(w.lease->device_label),
                          util::parse_rfc3339_secs(w.lease->expires_at).value_or(0), false};
    out.push_back(CloudWorldEntry{std::move(w.world_id), std::move(w.display_name), w.current_version, w.size_bytes,
                                  std::move(w.updated_at), std::move(w.last_played_at), std::move(lease)});
  }
  return out;
}

// Returns true only when the answer is an object whose `released` is the boolean true.
// `{"released": false}`, `{}` and `{"released": "yes"}` all give false without an error; a body
// that is not JSON gives a parse failure. Callers must therefore check both the Result and the
// value in it.
Result<bool> release_lease(const platform_client::PlatformContext& ctx, const std::string& token,
                           const std::string& world_id, const std::string& device_id) {
  auto req = row("release_lease", {world_id}, json::dump(json::to_json(LeaseReleaseRequest{device_id})));
  TORV_TRY(auto response, platform_client::send_platform(ctx, token, req));
  auto value = json::parse(response.body);
  if (!value) return fail(platform_client::parse_failure(*req.op, value.error().text()));
  // The kind is tested before as_bool, so a missing or differently typed field is never read as a
  // boolean.
  const json::Value* released = value->is_object() ? value->find("released") : nullptr;
  return released != nullptr && released->kind() == json::Value::Kind::Bool && released->as_bool();
}

// Sends the zip from a file path, so the caller need not load the archive into memory first. The
// file has to exist until the call returns.
Result<void> upload_world_zip(const platform_client::PlatformContext& ctx, const std::string& upload_url,
                              const std::filesystem::path& zip_file) {
  return platform_client::upload_to_storage(ctx, upload_url, zip_file,
                                            {&platform_client::operation("upload_world_zip")});
}

// The download goes to the caller's sink and is not returned as a string, so the caller decides
// where the data is kept.
Result<std::uint64_t> stream_world_zip(const platform_client::PlatformContext& ctx, const std::string& download_url,
                                       const std::function<bool(std::string_view)>& sink) {
  return platform_client::get_from_storage(ctx, platform_client::operation("download_world_zip"), download_url, sink);
}

}  // namespace torv::sync
