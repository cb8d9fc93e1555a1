#pragma once
// The operations of the platform API typed here: those whose records belong to the client or
// that answer no record. The other rows are typed where their records live, through api::call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/client.hpp"
#include "core/api/records.hpp"

namespace torv::api {

Result<ModListResponse> list_mods(const PlatformContext& ctx, const std::string& token,
                                  const std::optional<std::string>& status, std::optional<std::uint32_t> limit);

// No version: the current one. The query is left out entirely then.
Result<DownloadResponse> get_mod_download_url(const PlatformContext& ctx, const std::string& token,
                                              const std::string& generation_id, std::optional<std::int32_t> version);

Result<UserSearchResponse> search_users(const PlatformContext& ctx, const std::string& token, const std::string& query);

// True only when the answer's "released" member is the boolean true.
Result<bool> release_lease(const PlatformContext& ctx, const std::string& token, const std::string& world_id,
                           const std::string& device_id);

VoidResult disband_party(const PlatformContext& ctx, const std::string& token, const std::string& party_id);
VoidResult leave_party(const PlatformContext& ctx, const std::string& token, const std::string& party_id);
VoidResult kick_member(const PlatformContext& ctx, const std::string& token, const std::string& party_id,
                       const std::string& user_id);
VoidResult decline_party_invite(const PlatformContext& ctx, const std::string& token, const std::string& invite_id);
VoidResult report_experience_receipt(const PlatformContext& ctx, const std::string& token,
                                     const std::string& experience_id, const std::string& event);

// PUTs the world ZIP to the pre-signed upload URL, streamed from its file. No token: the URL
// itself is the permission.
VoidResult upload_world_zip(const PlatformContext& ctx, const std::string& upload_url,
                            const std::filesystem::path& zip_file);

// The deployment ZIP behind the pre-signed download URL, whole. No token, as for the upload.
Result<std::string> download_party_deployment_zip(const PlatformContext& ctx, const std::string& download_url);

// The same request with the body handed to `sink` piece by piece as it arrives, so a large
// bundle never sits in memory whole; `sink` answering false stops the transfer (the caller
// knows why and reports that instead). Answers the number of bytes received. An error page is
// never handed to `sink`.
Result<std::uint64_t> stream_party_deployment_zip(const PlatformContext& ctx, const std::string& download_url,
                                                  const std::function<bool(std::string_view)>& sink);

}  // namespace torv::api
