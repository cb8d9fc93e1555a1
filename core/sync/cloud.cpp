#include "core/sync/cloud.hpp"

#include "core/json/write.hpp"
#include "core/sync/lease.hpp"

namespace torv::sync {

namespace {

api::PlatformRequest row(std::string_view name, std::vector<std::string> ids,
                         std::optional<std::string> body = std::nullopt) {
  return api::PlatformRequest{&api::operation(name), std::move(ids), {}, std::move(body)};
}

std::string lease_body(const std::string& device_id, const std::string& device_label) {
  return json::dump(json::to_json(LeaseRequest{device_id, device_label, LEASE_TTL_SECONDS}));
}

}  // namespace

Result<WorldListResponse> list_worlds(const api::PlatformContext& ctx, const std::string& token) {
  return api::call<WorldListResponse>(ctx, token, row("list_worlds", {}));
}

Result<WorldDetailResponse> get_world(const api::PlatformContext& ctx, const std::string& token,
                                      const std::string& world_id) {
  return api::call<WorldDetailResponse>(ctx, token, row("get_world", {world_id}));
}

Result<WorldUploadResponse> request_world_upload(const api::PlatformContext& ctx, const std::string& token,
                                                 const std::string& world_id, const WorldUploadRequest& body) {
  return api::call<WorldUploadResponse>(ctx, token,
                                        row("request_world_upload", {world_id}, json::dump(json::to_json(body))));
}

Result<WorldUploadCommitResponse> commit_world_upload(const api::PlatformContext& ctx, const std::string& token,
                                                      const std::string& world_id, std::int32_t version_number,
                                                      const std::string& zip_sha256, const json::Value& manifest) {
  json::Json body = json::Json::object();
  body["manifest"] = json::detail::value_to_json(manifest);
  body["version_number"] = version_number;
  body["zip_sha256"] = zip_sha256;
  return api::call<WorldUploadCommitResponse>(ctx, token, row("commit_world_upload", {world_id}, json::dump(body)));
}

Result<LeaseAcquireResponse> acquire_lease(const api::PlatformContext& ctx, const std::string& token,
                                           const std::string& world_id, const std::string& device_id,
                                           const std::string& device_label) {
  return api::call<LeaseAcquireResponse>(ctx, token,
                                         row("acquire_lease", {world_id}, lease_body(device_id, device_label)));
}

Result<LeaseAcquireResponse> take_over_lease(const api::PlatformContext& ctx, const std::string& token,
                                             const std::string& world_id, const std::string& device_id,
                                             const std::string& device_label) {
  return api::call<LeaseAcquireResponse>(ctx, token,
                                         row("take_over_lease", {world_id}, lease_body(device_id, device_label)));
}

Result<std::vector<CloudWorldEntry>> list_cloud_worlds(const api::PlatformContext& ctx, const std::string& token) {
  TORV_TRY(auto answer, list_worlds(ctx, token));
  std::vector<CloudWorldEntry> out;
  out.reserve(answer.worlds.size());
  for (auto& w : answer.worlds) {
    std::optional<LeaseStatus> lease;
    if (w.lease)
      lease = LeaseStatus{std::move(w.lease->device_id), std::move(w.lease->device_label),
                          parse_rfc3339_secs(w.lease->expires_at).value_or(0), false};
    out.push_back(CloudWorldEntry{std::move(w.world_id), std::move(w.display_name), w.current_version, w.size_bytes,
                                  std::move(w.updated_at), std::move(w.last_played_at), std::move(lease)});
  }
  return out;
}

}  // namespace torv::sync
