/*
 * Turns a row of one static table into an HTTP request, sends it with the bearer token and maps
 * what comes back to a response or to one CoreError text. A caller builds a PlatformRequest with
 * row; send_platform hands it to receive_platform, which gets the address from request_url, and
 * judges the status afterwards. Each failure is worded in one of two ways: from the row's own
 * texts when it has them, else from its name and the stage that failed. A mismatch between a row
 * and its arguments throws std::logic_error, while network and server failures come back as a
 * Result. The table is the one piece of shared state, and it is constant once built.
 */
#include "core/platform_client/client.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/net/hosts.hpp"

namespace torv::platform_client {

namespace {

// Fills the parse text of a row with its own texts when the body arrived whole but did not decode;
// kBodyErrorText fills the same placeholder when the body was cut off.
constexpr std::string_view kDecodingText = "error decoding response body";
constexpr std::string_view kBodyErrorText = "request or response body error";

}  // namespace

std::string percent_encode_component(std::string_view text) { return net::url_encode_component(text); }

std::string ws_url_to_http(std::string_view url) {
  if (url.starts_with("wss://")) return "https://" + std::string(url.substr(6));
  if (url.starts_with("ws://")) return "http://" + std::string(url.substr(5));
  return std::string(url);
}

// The arrow goes before each text but the first, so {"a", "b"} gives "a → b", a single text comes
// back bare and an empty span gives an empty string.
std::string format_error_chain(std::span<const std::string> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += " \u2192 ";
    out += texts[i];
  }
  return out;
}

// The body goes into the message as the server sent it, at its full length. send_platform uses
// this for rows without texts of their own and passes the row's name as `op`.
Result<void> check_api_status(const net::HttpResponse& response, std::string_view op) {
  if (response.ok()) return {};
  return fail(CoreError::http(fmt::format("{} ({}): {}", op, response.status_text(), response.body)));
}

const std::vector<Operation>& operations() {
  using enum ResultKind;
  // Built on the first call and never changed afterwards, so the Operation pointers that requests
  // hold stay valid until the program exits. A "{}" in the texts column leaves the optional empty
  // and selects the generic wording. The number of placeholders in a text must suit the code that
  // fills it: the send text of upload_party_deployment_zip takes four values, while the fallback
  // in upload_to_storage supplies one, so that row needs a send_failed callback.
  static const std::vector<Operation> table = {
      {"list_mods", "GET", "/api/torv/mods", false, Record,
       OwnTexts{"Failed to fetch mods: {}", "Mods API error ({}): {}", "Failed to parse mods response: {}"}},
      {"get_mod_download_url", "GET", "/api/torv/mods/{}/download", false, Record,
       OwnTexts{"Failed to get download URL: {}", "Download API error ({}): {}",
                "Failed to parse download response: {}"}},
      {"request_mod_iteration", "POST", "/api/torv/mods/{}/iterate", true, Record,
       OwnTexts{"Failed to request iteration: {}", "Iterate API error ({}): {}",
                "Failed to parse iterate response: {}"}},
      {"get_iteration_status", "GET", "/api/torv/mods/{}/iteration/{}", false, Record,
       OwnTexts{"Failed to fetch iteration status: {}", "Iteration status API error ({}): {}",
                "Failed to parse iteration status response: {}"}},
      {"list_worlds", "GET", "/api/torv/worlds", false, Record, {}},
      {"get_world", "GET", "/api/torv/worlds/{}", false, Record, {}},
      {"request_world_upload", "POST", "/api/torv/worlds/{}/upload", true, Record, {}},
      {"upload_world_zip", "PUT", "", true, Nothing,
       OwnTexts{"upload_world_zip send: {}", "world zip PUT failed ({}): {}", ""}, Target::Storage},
      {"download_world_zip", "GET", "", false, Bytes,
       OwnTexts{"download world: {}", "download world: status {}", "download world body: {}"}, Target::Storage},
      {"commit_world_upload", "POST", "/api/torv/worlds/{}/upload/commit", true, Record, {}},
      {"acquire_lease", "POST", "/api/torv/worlds/{}/lease", true, Record, {}},
      {"release_lease", "DELETE", "/api/torv/worlds/{}/lease", true, Flag, {}},
      {"take_over_lease", "POST", "/api/torv/worlds/{}/lease/take-over", true, Record, {}},
      {"list_parties", "GET", "/api/torv/parties", false, Record, {}},
      {"create_party", "POST", "/api/torv/parties", true, Record, {}},
      {"get_party", "GET", "/api/torv/parties/{}", false, Record, {}},
      {"disband_party", "DELETE", "/api/torv/parties/{}", false, Nothing, {}},
      {"leave_party", "POST", "/api/torv/parties/{}/leave", false, Nothing, {}},
      {"invite_to_party", "POST", "/api/torv/parties/{}/invites", true, Record, {}},
      {"kick_member", "DELETE", "/api/torv/parties/{}/members/{}", false, Nothing, {}},
      {"list_party_invites", "GET", "/api/torv/parties/invites", false, Record, {}},
      {"accept_party_invite", "POST", "/api/torv/parties/invites/{}/accept", false, Record, {}},
      {"decline_party_invite", "POST", "/api/torv/parties/invites/{}/decline", false, Nothing, {}},
      {"search_users", "GET", "/api/torv/users/search", false, Record, {}},
      {"register_party_deployment", "POST", "/api/torv/parties/{}/deployments", true, Record, {}},
      {"upload_party_deployment_zip", "PUT", "", true, Nothing,
       OwnTexts{"upload_party_deployment_zip send ({} bytes, attempt {}/{}): {}", "deployment zip PUT failed ({}): {}",
                ""},
       Target::Storage},
      {"commit_party_deployment", "POST", "/api/torv/parties/{}/deployments/{}/commit", false, Record, {}},
      {"get_current_party_deployment", "GET", "/api/torv/parties/{}/deployments/current", false, Record, {}},
      {"download_party_deployment_zip", "GET", "", false, Bytes,
       OwnTexts{"download_party_deployment_zip send: {}", "deployment zip GET failed ({})",
                "download_party_deployment_zip read: {}"},
       Target::Storage},
      {"pull_party_member_logs", "GET", "/parties/{}/members/{}/logs", false, Record, {}, Target::Realtime},
      {"list_experiences", "GET", "/api/torv/experiences", false, Record, {}},
      {"get_experience_manifest", "GET", "/api/torv/experiences/{}/manifest", false, Record, {}},
      {"claim_experience_invite", "POST", "/api/torv/experiences/invites/claim", true, Record, {}},
      {"report_experience_receipt", "POST", "/api/torv/experiences/{}/receipts", true, Nothing, {}},
  };
  return table;
}

// Leaves the query empty; a caller that needs one sets it on the returned request. The number of
// ids is not compared with the path here but in request_url, while an unknown name throws at once.
PlatformRequest row(std::string_view name, std::vector<std::string> ids, std::optional<std::string> json_body) {
  return PlatformRequest{&operation(name), std::move(ids), {}, std::move(json_body)};
}

// A linear search over the table. The returned reference points into it, which is why row may keep
// its address.
const Operation& operation(std::string_view name) {
  for (const auto& op : operations())
    if (op.name == name) return op;
  throw std::logic_error("unknown platform operation: " + std::string(name));
}

// Copies the path and replaces each "{}" with the next id, in order:
// "/api/torv/parties/{}/members/{}" with ids "p1" and "u2" ends in "/parties/p1/members/u2". The
// count must match exactly, since a missing or surplus id would address a different resource than
// the caller meant.
std::string request_url(const PlatformContext& ctx, const PlatformRequest& req) {
  if (req.op->target == Target::Storage)
    throw std::logic_error(std::string(req.op->name) + " goes to a handed-out URL");
  std::string url = req.op->target == Target::Realtime ? ws_url_to_http(ctx.party_ws_url) : ctx.api_base_url;
  std::string_view path = req.op->path;
  std::size_t next_id = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Near the end of the path substr returns a shorter piece instead of throwing, so the last
    // character needs no check of its own.
    if (path.substr(i, 2) == "{}") {
      if (next_id >= req.ids.size()) throw std::logic_error("missing id for " + std::string(req.op->name));
      url += net::url_segment(req.ids[next_id++]);
      // Steps over the "}"; the loop's own increment has accounted for the "{".
      ++i;
    } else {
      url += path[i];
    }
  }
  if (next_id != req.ids.size()) throw std::logic_error("too many ids for " + std::string(req.op->name));
  // The query is appended as given, so whoever sets it must have encoded its values already.
  if (!req.query.empty()) url += "?" + req.query;
  return url;
}

// Separates "no usable answer" from "an answer with a bad status": the former fails here, the
// latter is returned for the caller to judge. send_platform adds that judgement.
Result<net::HttpResponse> receive_platform(const PlatformContext& ctx, const std::string& token,
                                           const PlatformRequest& req) {
  const Operation& op = *req.op;
  net::HttpRequest request;
  request.method = std::string(op.method);
  // Must succeed before the token is attached below: a storage row throws here, so its request
  // never gets the Authorization header from this function.
  request.url = request_url(ctx, req);
  request.low_speed_window = ctx.low_speed_window;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // Presence decides, not content: an empty string that was set still brings the Content-Type
  // header.
  if (req.json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *req.json_body;
  }
  auto response = ctx.http.send(request);
  if (!response && response.error().status > 0) {
    // The answer came but its body was cut off: a failure status is reported with the body it
    // has (none), a success as a body that could not be read, and a row that answers nothing
    // never needed the body.
    net::HttpResponse head;
    head.status = response.error().status;
    // With a body cut off after status 200, get_world fails with "get_world parse: ..." while
    // leave_party, which answers nothing, succeeds. After a 404 both go on with an empty body, and
    // the status is what gets reported.
    if (head.ok() && op.result != ResultKind::Nothing) {
      if (op.texts) return fail(CoreError::http(format_text(op.texts->parse, kBodyErrorText)));
      return fail(CoreError::http(fmt::format("{} parse: {}", op.name, response.error().message)));
    }
    // Storing the head makes the result a success, so the check for a missing answer below is
    // passed over.
    response = std::move(head);
  }
  if (!response) {
    // The transport's text names the URL without its query.
    std::string reason = response.error().message;
    if (op.texts) return fail(CoreError::http(format_text(op.texts->send, reason)));
    return fail(CoreError::http(fmt::format("{} send: {}", op.name, reason)));
  }
  return std::move(*response);
}

// Narrows receive_platform to success statuses, so the template call can go straight to decoding.
// A failed list_mods reads "Mods API error (<status text>): <body>"; a failed get_world starts
// with the row's name instead.
Result<net::HttpResponse> send_platform(const PlatformContext& ctx, const std::string& token,
                                        const PlatformRequest& req) {
  const Operation& op = *req.op;
  TORV_TRY(auto response, receive_platform(ctx, token, req));
  if (op.texts) {
    if (!response.ok())
      return fail(CoreError::http(format_text(op.texts->status, response.status_text(), response.body)));
  } else {
    TORV_TRY_VOID(check_api_status(response, op.name));
  }
  return response;
}

// For list_mods this gives "Failed to parse mods response: error decoding response body", and the
// reader's message is dropped; for get_world it gives "get_world parse: " followed by that
// message.
CoreError parse_failure(const Operation& op, std::string_view reader_message) {
  // The rows with texts of their own keep one fixed description whatever the reader says.
  if (op.texts) return CoreError::http(format_text(op.texts->parse, kDecodingText));
  return CoreError::http(fmt::format("{} parse: {}", op.name, reader_message));
}

// The row should be of kind Nothing: for other kinds receive_platform still turns a success with a
// cut-off body into a failure, even though the body is discarded here.
Result<void> call_nothing(const PlatformContext& ctx, const std::string& token, const PlatformRequest& req) {
  TORV_TRY_VOID(send_platform(ctx, token, req));
  return {};
}

}  // namespace torv::platform_client
