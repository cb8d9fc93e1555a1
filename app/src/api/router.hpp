#pragma once
// The local API's route table. A route is registered by one line next to its handler in
// app/src/api/routes/<feature>.cpp:
//
//   static const api::Route get_setting_route(api::Method::Get, "/v1/settings/{key}",
//       [](api::Request& req) -> api::Reply {
//         auto value = ...(req.app(), req.param("key"));
//         if (!value) return api::api_error_from_message(value.error().display());
//         return api::Response::json(SettingBody{req.param("key"), *value});
//       });
//
// Extra handler parameters are read from the request before the handler runs, in their order,
// and a request that does not fit is refused with the plain-text answers below:
//   api::Json<T>          required JSON body (415 / 413 / 400 / 422)
//   api::OptionalJson<T>  JSON body only when the request has a Content-Type header
//   api::Query<T>         query string read into the record T (400)
//
// Paths under /v1/ sit behind the bearer guard; other paths (/healthz) do not. Path
// parameters are written in braces and reach the handler percent-decoded. Matching is exact; a
// literal segment beats a parameter segment at the same place. A path that matches no route
// answers 404 with an empty body (no guard); a matched path without the method answers 405
// after the guard.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/src/api/error.hpp"
#include "app/src/api/sse.hpp"
#include "app/src/api/state.hpp"
#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace torv::app::api {

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method m);
std::optional<Method> parse_method(std::string_view name);

// Plain-text refusals of the request readers (the "{}" is the reader's message).
inline constexpr std::string_view kExpectedJsonContentType = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kFailedToBufferBody = "Failed to buffer the request body: {}";
inline constexpr std::string_view kFailedToParseBody = "Failed to parse the request body as JSON: {}";
inline constexpr std::string_view kFailedToDeserializeBody =
    "Failed to deserialize the JSON body into the target type: {}";
inline constexpr std::string_view kFailedToDeserializeQuery = "Failed to deserialize query string: {}";
inline constexpr std::string_view kBodyLengthLimitExceeded = "length limit exceeded";

// A handler's success answer.
struct Response {
  int status = 200;
  std::string content_type;  // none when empty
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set for a server-sent event stream; body is then unused.
  std::shared_ptr<EventStream> stream;
  std::chrono::milliseconds keep_alive{15'000};

  // The value as compact JSON (declared key order), content-type application/json.
  template <class T>
  static Response json(const T& value, int status = 200) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = json::write(value);
    return r;
  }
  // 204 without a body.
  static Response no_content();
  static Response text(int status, std::string body);
  static Response empty(int status);
  static Response error(const ApiError& error);
  // text/event-stream fed from `stream`; a keep-alive comment after each quiet interval.
  static Response event_stream(std::shared_ptr<EventStream> stream,
                               std::chrono::milliseconds keep_alive = std::chrono::milliseconds(15'000));
};

// What a handler returns: its success response or an ApiError (both convert implicitly).
class Reply : public std::expected<Response, ApiError> {
 public:
  using Base = std::expected<Response, ApiError>;
  using Base::Base;
  Reply(Response r) : Base(std::move(r)) {}
  Reply(ApiError e) : Base(std::unexpect, std::move(e)) {}
};

// A core result as the answer: its value as JSON, or its failure through api_error_from_message.
template <class T>
Reply json_or_error(const Result<T>& r) {
  if (!r) return api_error_from_message(r.error().display());
  return Response::json(*r);
}

// Why a body could not be read in full.
struct BodyError {
  bool too_large = false;
  std::string message;
};

class Request {
 public:
  // What the server provides for one request.
  class Source {
   public:
    virtual ~Source() = default;
    // First header of that name (case-insensitive).
    virtual std::optional<std::string> header(std::string_view name) const = 0;
    // The whole body, within the size cap. Called at most once.
    virtual std::expected<std::string, BodyError> read_body() = 0;
  };

  Request(const ApiState& state, Method method, std::string raw_path, std::string raw_query,
          std::vector<std::pair<std::string, std::string>> params, Source& source)
      : state_(state),
        method_(method),
        raw_path_(std::move(raw_path)),
        raw_query_(std::move(raw_query)),
        params_(std::move(params)),
        source_(source) {}

  const ApiState& api() const { return state_; }
  // The shared application state.
  AppState& app() const { return *state_.app; }
  std::shared_ptr<AppState> shared_app() const { return state_.app; }
  Method method() const { return method_; }
  const std::string& raw_path() const { return raw_path_; }
  // The query string as sent, without "?".
  const std::string& raw_query() const { return raw_query_; }
  // A path parameter of the route's pattern, percent-decoded. Empty for a name the pattern
  // does not have.
  const std::string& param(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const { return source_.header(name); }
  std::expected<std::string, BodyError> read_body() { return source_.read_body(); }

 private:
  const ApiState& state_;
  Method method_;
  std::string raw_path_;
  std::string raw_query_;
  std::vector<std::pair<std::string, std::string>> params_;
  Source& source_;
};

// ---- request readers --------------------------------------------------------------------

template <class T>
struct Json {
  T value;
  T* operator->() { return &value; }
  T& operator*() { return value; }
};
template <class T>
struct OptionalJson {
  std::optional<T> value;
};
template <class T>
struct Query {
  T value;
  T* operator->() { return &value; }
  T& operator*() { return value; }
};

namespace detail {

// Whether the Content-Type names JSON: application/json or application/<x>+json, parameters allowed.
bool is_json_content_type(std::string_view content_type);
// Content-type check and buffering: the body text or the refusal.
std::expected<std::string, Response> json_body_text(Request& req);
// The 400 refusal of a body that is not JSON.
Response parse_body_refusal(const json::Error& error);
Response deserialize_body_refusal(const json::Error& error);
Response query_refusal(const json::Error& error);
// The query string as (key, value) pairs in order, form-decoded.
std::vector<std::pair<std::string, std::string>> decode_query(std::string_view raw);

template <class M>
struct field_base {
  using type = M;
};
template <class M>
struct field_base<std::optional<M>> {
  using type = M;
};

// A query value is text; for a member of the record that is a boolean or an integer, its text
// is taken as that kind when it spells one exactly.
template <class M>
json::Value query_value(const std::string& text) {
  using B = typename field_base<M>::type;
  if constexpr (std::is_same_v<B, bool>) {
    if (text == "true") return json::Value::boolean(true);
    if (text == "false") return json::Value::boolean(false);
  } else if constexpr (std::is_integral_v<B>) {
    if (!text.empty() && text.size() < 20) {
      bool negative = text[0] == '-';
      std::string_view digits(text);
      if (negative) digits.remove_prefix(1);
      bool ok = !digits.empty();
      for (char c : digits) ok = ok && c >= '0' && c <= '9';
      if (ok) return negative ? json::Value::integer(std::stoll(text)) : json::Value::uinteger(std::stoull(text));
    }
  }
  return json::Value::string(text);
}

template <class T>
json::Value query_object(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto desc = torv_json_describe(static_cast<const T*>(nullptr));
  std::vector<json::Value::Member> members;
  for (const auto& [key, text] : pairs) {
    json::Value v = json::Value::string(text);
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            using M = std::remove_cvref_t<decltype(static_cast<T*>(nullptr)->*(fd.member))>;
            if (key == fd.key) v = query_value<M>(text);
          };
          (one(f), ...);
        },
        desc.fields);
    members.emplace_back(key, std::move(v));
  }
  return json::Value::object(std::move(members));
}

template <class X>
struct Extract;

template <class T>
struct Extract<Json<T>> {
  static std::expected<Json<T>, Response> from(Request& req) {
    auto text = json_body_text(req);
    if (!text) return std::unexpected(std::move(text.error()));
    // Read straight from the text: a large member the record does not name costs no tree.
    bool not_json = false;
    auto value = json::read_text<T>(*text, {}, not_json);
    if (!value)
      return std::unexpected(not_json ? parse_body_refusal(value.error()) : deserialize_body_refusal(value.error()));
    return Json<T>{std::move(*value)};
  }
};

template <class T>
struct Extract<OptionalJson<T>> {
  static std::expected<OptionalJson<T>, Response> from(Request& req) {
    // Without a Content-Type the body is not read at all, whatever it holds.
    if (!req.header("Content-Type")) return OptionalJson<T>{std::nullopt};
    auto body = Extract<Json<T>>::from(req);
    if (!body) return std::unexpected(std::move(body.error()));
    return OptionalJson<T>{std::move(body->value)};
  }
};

template <class T>
struct Extract<Query<T>> {
  static std::expected<Query<T>, Response> from(Request& req) {
    json::Value object = query_object<T>(decode_query(req.raw_query()));
    auto value = json::detail::read_value<T>(object, json::detail::Ctx{false});
    if (!value) return std::unexpected(query_refusal(value.error()));
    return Query<T>{std::move(*value)};
  }
};

template <class... A>
struct Args {};

template <class F, class... Got>
Reply extract_and_call(const F& fn, Request& req, Args<>, Got&&... got) {
  return fn(req, std::forward<Got>(got)...);
}

template <class F, class A0, class... Rest, class... Got>
Reply extract_and_call(const F& fn, Request& req, Args<A0, Rest...>, Got&&... got) {
  auto x = Extract<std::remove_cvref_t<A0>>::from(req);
  if (!x) return std::move(x.error());
  return extract_and_call(fn, req, Args<Rest...>{}, std::forward<Got>(got)..., std::move(*x));
}

template <class M>
struct handler_args;
template <class C, class R, class... A>
struct handler_args<R (C::*)(Request&, A...) const> {
  using type = Args<A...>;
};
template <class C, class R, class... A>
struct handler_args<R (C::*)(Request&, A...)> {
  using type = Args<A...>;
};

}  // namespace detail

using Handler = std::function<Reply(Request&)>;

struct RouteEntry {
  Method method;
  std::string pattern;
  Handler handler;
};

namespace detail {
void register_route(Method method, std::string pattern, Handler handler);
}

// A route entry from a handler whose extra parameters are request readers (not registered).
template <class F>
RouteEntry make_route(Method method, std::string pattern, F fn) {
  using A = typename detail::handler_args<decltype(&F::operator())>::type;
  return RouteEntry{method, std::move(pattern),
                    [fn = std::move(fn)](Request& req) -> Reply { return detail::extract_and_call(fn, req, A{}); }};
}

// Registers a route at static-initialisation time.
struct Route {
  template <class F>
  Route(Method method, const char* pattern, F fn) {
    RouteEntry e = make_route(method, pattern, std::move(fn));
    detail::register_route(e.method, std::move(e.pattern), std::move(e.handler));
  }
};

// Every registered route, in registration order.
const std::vector<RouteEntry>& registered_routes();

// Paths under /v1/ are guarded.
bool is_guarded_path(std::string_view pattern);

// The matcher over a set of routes.
class RouteTable {
 public:
  struct Path {
    std::string pattern;
    std::vector<std::string> segments;  // "{name}" for a parameter
    bool guarded = false;
    std::vector<std::pair<Method, Handler>> methods;
    const Handler* find(Method m) const;
    // "GET, POST" for an Allow header.
    std::string allow() const;
  };
  struct Match {
    const Path* path = nullptr;
    // Parameter names with their raw (still percent-encoded) segments.
    std::vector<std::pair<std::string, std::string>> raw_params;
  };

  // Fails on a malformed pattern or on a method and path given twice.
  static Result<RouteTable> build(const std::vector<RouteEntry>& routes);
  // The best path for the raw request path (literal segments beat parameters), if any.
  std::optional<Match> match(std::string_view raw_path) const;
  std::size_t size() const { return paths_.size(); }

 private:
  std::vector<Path> paths_;
};

// Percent-decoding of one path segment; none when the result is not valid UTF-8 or an escape
// is malformed.
std::optional<std::string> decode_path_segment(std::string_view raw);

}  // namespace torv::app::api
