#pragma once
// The one way the launcher's features talk to the Quillory platform API. The one exception is the
// analytics upload, which posts its batches itself: telemetry may not use the platform's wing, so
// it gets its token from the program. The client keeps no state: each operation gets the context
// (base URL and the shared HTTP client), the caller's access token and its own arguments, and
// answers a record or a CoreError (Http variant).
//
// Operations are rows of one table (`operations`), sent by one generic call. Compared with a
// naive client, three things are done on purpose:
//   - every id put into a path is encoded as exactly one segment, so an id such as "../../P2"
//     cannot turn one request into another on a different resource;
//   - no error text carries a URL query (pre-signed storage URLs hold credentials there);
//   - the bearer token never follows a redirect to another origin (libcurl drops a custom
//     Authorization header when host, port or scheme change; the tests hold it to that).

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/net/http_client.hpp"
#include "core/util/format.hpp"

namespace torv::platform_client {

struct PlatformContext {
  net::HttpClient http;
  std::string api_base_url;  // used as given: a trailing "/" doubles the first path slash
  std::string party_ws_url;  // the realtime service; its HTTP form serves the member logs
  // A request (storage transfers included) that moves no byte for this long is given up: an
  // answer that stops after its headers would otherwise hold whatever its caller holds (a
  // world's lock) for good. Tests set a short one; 0 waits for ever.
  std::chrono::seconds low_speed_window{net::kLowSpeedWindow};
};

// Same rule as net::url_encode_component: unreserved ASCII stays, every other byte is %XX.
std::string percent_encode_component(std::string_view text);

// "wss://" -> "https://", "ws://" -> "http://" (case-sensitive); anything else unchanged.
std::string ws_url_to_http(std::string_view url);

// The texts joined with " → ", outermost first. Our transport errors carry no causes, so the
// chain is built by the caller from the texts it has.
std::string format_error_chain(std::span<const std::string> texts);

// Passes 200..299; otherwise fails with "<op> (<status text>): <body>".
Result<void> check_api_status(const net::HttpResponse& response, std::string_view op);

enum class ResultKind { Record, Nothing, Flag, Bytes };

// Failure texts of the rows that have their own; each takes fmt-style "{}" placeholders.
struct OwnTexts {
  std::string_view send;    // "{}" = transport error
  std::string_view status;  // "{}" = status text, "{}" = body
  std::string_view parse;   // "{}" = fixed decoding text
};

// Where a row's request goes. Storage rows go to a pre-signed URL the platform handed out and
// never carry the bearer token; the realtime row goes to the party service's HTTP address.
enum class Target { Api, Realtime, Storage };

struct Operation {
  std::string_view name;
  std::string_view method;
  // Appended to the row's base; each "{}" takes the next id, encoded as one segment. Storage
  // rows have none: their URL is the one handed out.
  std::string_view path;
  bool has_body = false;
  ResultKind result = ResultKind::Record;
  std::optional<OwnTexts> texts;
  Target target = Target::Api;
};

// Every operation of the platform API, in one place.
const std::vector<Operation>& operations();
// The row of that name; the name must be one of the table's.
const Operation& operation(std::string_view name);

// The request a row makes, before it is sent (kept apart so the URL rules can be checked alone).
struct PlatformRequest {
  const Operation* op = nullptr;
  std::vector<std::string> ids;
  std::string query;  // without "?"; empty for none
  std::optional<std::string> json_body;
};

// The request of the row `name` with its ids and, when the row sends one, its JSON body.
PlatformRequest row(std::string_view name, std::vector<std::string> ids = {},
                    std::optional<std::string> json_body = std::nullopt);

// fmt with a row's own texts (they come from the table, not from literals at the call site).
using util::format_text;

// Base (the API URL, or the realtime service's HTTP form) + path with the ids encoded + "?" query
// when there is one.
std::string request_url(const PlatformContext& ctx, const PlatformRequest& req);

// Sends the request with the bearer token; the answer whatever its status (a failure status with
// a body cut off comes without a body). Only a request that got no answer fails.
Result<net::HttpResponse> receive_platform(const PlatformContext& ctx, const std::string& token,
                                           const PlatformRequest& req);

// Sends the request with the bearer token and checks the status; the response body is whole.
Result<net::HttpResponse> send_platform(const PlatformContext& ctx, const std::string& token,
                                        const PlatformRequest& req);

// The failure text for a body that does not decode as the row's record.
CoreError parse_failure(const Operation& op, std::string_view reader_message);

// Reads a success answer as the row's record (duplicate keys and trailing text refused).
template <class R>
Result<R> read_record(const Operation& op, const net::HttpResponse& response) {
  auto record = json::read_text<R>(response.body);
  if (!record) return fail(parse_failure(op, record.error().text()));
  return std::move(*record);
}

// Sends a record row and reads its answer.
template <class R>
Result<R> call(const PlatformContext& ctx, const std::string& token, const PlatformRequest& req) {
  TORV_TRY(auto response, send_platform(ctx, token, req));
  return read_record<R>(*req.op, response);
}

// Sends a row whose answer is nothing: a success body is not looked at.
Result<void> call_nothing(const PlatformContext& ctx, const std::string& token, const PlatformRequest& req);

}  // namespace torv::platform_client
