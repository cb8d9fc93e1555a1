/*
 * Builds the requests of single platform operations and turns their answers into typed results.
 * Most functions start from row(), which looks the operation up by name, add a query or JSON body,
 * and pass the request on with the user's token to call or call_nothing. The two ZIP transfers
 * instead send straight through ctx.http to a pre-signed URL and take only their error texts from
 * the operation's row.
 */
#include "core/api/operations.hpp"

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/sync/records.hpp"

namespace torv::api {

namespace {

struct ReceiptRequest {
  std::string event;
};
TORV_JSON_RECORD(ReceiptRequest, event)

PlatformRequest row(std::string_view name, std::vector<std::string> ids = {}) {
  // The request holds a pointer to the operation's row, not a copy, so the row must outlive it.
  return PlatformRequest{&operation(name), std::move(ids), {}, std::nullopt};
}

// Fills an error text that is known only at run time, so the compiler cannot check it: a text
// asking for more arguments than are passed makes fmt throw.
template <class... A>
std::string fill(std::string_view format, const A&... args) {
  return fmt::vformat(format, fmt::make_format_args(args...));
}

}  // namespace

Result<ModListResponse> list_mods(const PlatformContext& ctx, const std::string& token,
                                  const std::optional<std::string>& status, std::optional<std::uint32_t> limit) {
  auto req = row("list_mods");
  if (status) req.query = "status=" + *status;
  // The "&" is added only after a status: limit 20 alone gives "limit=20", with status "x" it
  // gives "status=x&limit=20".
  if (limit) req.query += fmt::format("{}limit={}", req.query.empty() ? "" : "&", *limit);
  return call<ModListResponse>(ctx, token, req);
}

Result<DownloadResponse> get_mod_download_url(const PlatformContext& ctx, const std::string& token,
                                              const std::string& generation_id, std::optional<std::int32_t> version) {
  auto req = row("get_mod_download_url", {generation_id});
  if (version) req.query = fmt::format("version={}", *version);
  return call<DownloadResponse>(ctx, token, req);
}

Result<UserSearchResponse> search_users(const PlatformContext& ctx, const std::string& token,
                                        const std::string& query) {
  auto req = row("search_users");
  // Encoded because the user's text may hold characters with a meaning in a query: "a&b" becomes
  // "q=a%26b" instead of starting a second parameter.
  req.query = "q=" + percent_encode_component(query);
  return call<UserSearchResponse>(ctx, token, req);
}

Result<bool> release_lease(const PlatformContext& ctx, const std::string& token, const std::string& world_id,
                           const std::string& device_id) {
  auto req = row("release_lease", {world_id});
  req.json_body = json::dump(json::to_json(sync::LeaseReleaseRequest{device_id}));
  TORV_TRY(auto response, send_platform(ctx, token, req));
  // Only a body that does not parse is an error. Valid JSON of another shape, such as [] or
  // {"released":1}, answers false.
  auto value = json::parse(response.body);
  if (!value) return fail(parse_failure(*req.op, value.error().text()));
  const json::Value* released = value->is_object() ? value->find("released") : nullptr;
  return released != nullptr && released->kind() == json::Value::Kind::Bool && released->as_bool();
}

VoidResult disband_party(const PlatformContext& ctx, const std::string& token, const std::string& party_id) {
  return call_nothing(ctx, token, row("disband_party", {party_id}));
}

VoidResult leave_party(const PlatformContext& ctx, const std::string& token, const std::string& party_id) {
  return call_nothing(ctx, token, row("leave_party", {party_id}));
}

VoidResult kick_member(const PlatformContext& ctx, const std::string& token, const std::string& party_id,
                       const std::string& user_id) {
  // The party comes first, then the member; both are strings, so the compiler would not notice a
  // swap.
  return call_nothing(ctx, token, row("kick_member", {party_id, user_id}));
}

VoidResult decline_party_invite(const PlatformContext& ctx, const std::string& token, const std::string& invite_id) {
  return call_nothing(ctx, token, row("decline_party_invite", {invite_id}));
}

VoidResult report_experience_receipt(const PlatformContext& ctx, const std::string& token,
                                     const std::string& experience_id, const std::string& event) {
  auto req = row("report_experience_receipt", {experience_id});
  req.json_body = json::dump(json::to_json(ReceiptRequest{event}));
  return call_nothing(ctx, token, req);
}

VoidResult upload_world_zip(const PlatformContext& ctx, const std::string& upload_url,
                            const std::filesystem::path& zip_file) {
  // Looked up only for its error texts; method, URL and header are set here by hand.
  const Operation& op = operation("upload_world_zip");
  net::HttpRequest request;
  request.method = "PUT";
  request.url = upload_url;
  request.headers.emplace_back("content-type", "application/zip");
  request.body_file = zip_file;
  auto response = ctx.http.send(request);
  if (!response) return fail(CoreError::http(fill(op.texts->send, response.error().message)));
  // The status text gets the response body as a second argument here, which the download below
  // leaves out.
  if (!response->ok()) return fail(CoreError::http(fill(op.texts->status, response->status_text(), response->body)));
  return {};
}

Result<std::string> download_party_deployment_zip(const PlatformContext& ctx, const std::string& download_url) {
  std::string body;
  // This sink never stops the transfer. If it fails midway, the error is returned and the part
  // collected so far is discarded.
  TORV_TRY_VOID(stream_party_deployment_zip(ctx, download_url, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  }));
  return body;
}

Result<std::uint64_t> stream_party_deployment_zip(const PlatformContext& ctx, const std::string& download_url,
                                                  const std::function<bool(std::string_view)>& sink) {
  const Operation& op = operation("download_party_deployment_zip");
  net::HttpRequest request;
  request.url = download_url;
  // Stays 0 until a response head arrives, which later tells a request that got no answer from one
  // that broke off while the body was coming.
  long status = 0;
  std::uint64_t received = 0;
  request.on_head = [&](const net::HttpResponse& head) {
    status = head.status;
    return true;
  };
  request.on_data = [&](std::string_view chunk) {
    // Returning true lets the response run to its end, so its status can be reported below.
    if (status < 200 || status >= 300) return true;  // an error page: drained, not kept
    received += chunk.size();
    return sink(chunk);
  };
  auto response = ctx.http.send(request);
  // No head was seen and the error carries no status either: the request got no answer, so the
  // send text applies.
  if (!response && status == 0 && response.error().status == 0)
    return fail(CoreError::http(fill(op.texts->send, response.error().message)));
  // Without a response, the status seen in the head counts before the one in the error. A head of
  // 503 followed by a broken connection is thus reported as a 503.
  const long final_status = response ? response->status : (status ? status : response.error().status);
  // The storage service's error body is not ours to show.
  if (final_status < 200 || final_status >= 300)
    return fail(CoreError::http(fill(op.texts->status, net::status_text(final_status))));
  // The head was a success but the transfer failed afterwards, for example 200 and then a lost
  // connection. Without this check a cut-off ZIP would pass as complete.
  if (!response) return fail(CoreError::http(fill(op.texts->parse, response.error().message)));
  return received;
}

}  // namespace torv::api
