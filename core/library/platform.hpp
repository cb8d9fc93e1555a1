#pragma once
// The platform rows of the mod library and iterations, typed through the generic call.

#include <cstdint>
#include <optional>
#include <string>

#include "core/library/records.hpp"
#include "core/platform_client/client.hpp"

namespace torv::library {

// POST {api}/api/torv/mods/{generation}/iterate with the body as JSON.
Result<IterateResponse> iterate_mod(const platform_client::PlatformContext& ctx, const std::string& token,
                                    const std::string& generation_id, const IterateRequest& body);

// GET {api}/api/torv/mods/{generation}/iteration/{iteration}.
Result<IterationStatusResponse> get_iteration_status(const platform_client::PlatformContext& ctx,
                                                     const std::string& token, const std::string& generation_id,
                                                     const std::string& iteration_id);

// GET {api}/api/torv/mods, with the status and limit in the query when given.
Result<ModListResponse> list_mods(const platform_client::PlatformContext& ctx, const std::string& token,
                                  const std::optional<std::string>& status, std::optional<std::uint32_t> limit);

// No version: the current one. The query is left out entirely then.
Result<DownloadResponse> get_mod_download_url(const platform_client::PlatformContext& ctx, const std::string& token,
                                              const std::string& generation_id, std::optional<std::int32_t> version);

}  // namespace torv::library
