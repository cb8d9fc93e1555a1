#include "core/library/platform.hpp"

#include "core/json/write.hpp"

namespace torv::library {

Result<IterateResponse> iterate_mod(const api::PlatformContext& ctx, const std::string& token,
                                    const std::string& generation_id, const IterateRequest& body) {
  api::PlatformRequest req{&api::operation("request_mod_iteration"), {generation_id}, {}, json::write(body)};
  return api::call<IterateResponse>(ctx, token, req);
}

Result<IterationStatusResponse> get_iteration_status(const api::PlatformContext& ctx, const std::string& token,
                                                     const std::string& generation_id,
                                                     const std::string& iteration_id) {
  api::PlatformRequest req{&api::operation("get_iteration_status"), {generation_id, iteration_id}, {}, std::nullopt};
  return api::call<IterationStatusResponse>(ctx, token, req);
}

}  // namespace torv::library
