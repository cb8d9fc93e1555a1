#pragma once
// The platform rows of the mod library and iterations, typed through the generic call.

#include <string>

#include "core/api/client.hpp"
#include "core/library/records.hpp"

namespace torv::library {

// POST {api}/api/torv/mods/{generation}/iterate with the body as JSON.
Result<IterateResponse> iterate_mod(const api::PlatformContext& ctx, const std::string& token,
                                    const std::string& generation_id, const IterateRequest& body);

// GET {api}/api/torv/mods/{generation}/iteration/{iteration}.
Result<IterationStatusResponse> get_iteration_status(const api::PlatformContext& ctx, const std::string& token,
                                                     const std::string& generation_id, const std::string& iteration_id);

}  // namespace torv::library
