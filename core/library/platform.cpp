/*
 * Wraps four platform operations on generated mods as typed calls. Each function looks up its
 * operation by name, fills in the path values, query and body, and hands the request with the
 * caller's token to the generic call, whose result it returns unchanged. The functions share no
 * state.
 */
#include "core/library/platform.hpp"

#include <fmt/format.h>

#include "core/json/write.hpp"

namespace torv::library {

Result<IterateResponse> iterate_mod(const platform_client::PlatformContext& ctx, const std::string& token,
                                    const std::string& generation_id, const IterateRequest& body) {
  // The note, crash summary and mod side are left out of the JSON when they have no value, as the
  // record's description asks.
  platform_client::PlatformRequest req{
      &platform_client::operation("request_mod_iteration"), {generation_id}, {}, json::write(body)};
  return platform_client::call<IterateResponse>(ctx, token, req);
}

Result<IterationStatusResponse> get_iteration_status(const platform_client::PlatformContext& ctx,
                                                     const std::string& token, const std::string& generation_id,
                                                     const std::string& iteration_id) {
  // Path values are matched by position: the generation comes first, then the iteration. Both are
  // strings, so a swap would still compile.
  platform_client::PlatformRequest req{
      &platform_client::operation("get_iteration_status"), {generation_id, iteration_id}, {}, std::nullopt};
  return platform_client::call<IterationStatusResponse>(ctx, token, req);
}

Result<ModListResponse> list_mods(const platform_client::PlatformContext& ctx, const std::string& token,
                                  const std::optional<std::string>& status, std::optional<std::uint32_t> limit) {
  auto req = platform_client::row("list_mods");
  if (status) req.query = "status=" + *status;
  // The separator depends on what is already there: a limit of 20 alone gives "limit=20", after a
  // status it gives "&limit=20".
  if (limit) req.query += fmt::format("{}limit={}", req.query.empty() ? "" : "&", *limit);
  return platform_client::call<ModListResponse>(ctx, token, req);
}

Result<DownloadResponse> get_mod_download_url(const platform_client::PlatformContext& ctx, const std::string& token,
                                              const std::string& generation_id, std::optional<std::int32_t> version) {
  auto req = platform_client::row("get_mod_download_url", {generation_id});
  // Presence decides, not the number, so version 0 is sent too.
  if (version) req.query = fmt::format("version={}", *version);
  return platform_client::call<DownloadResponse>(ctx, token, req);
}

}  // namespace torv::library
