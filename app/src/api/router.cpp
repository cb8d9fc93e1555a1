/*
 * Collects routes, builds the matching table from them and shapes the plain-text refusals for
 * requests that do not fit a handler. Routes enter a process-wide registry; build() checks a list
 * of entries and groups them by pattern, one path with several methods. match() then picks a path
 * from the raw request path and returns its parameters still encoded, so decode_path_segment() has
 * to run on them before a handler sees them. The body and query helpers serve the extractor
 * templates in the header, which call them ahead of the handler.
 */
#include "app/src/api/router.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/util/percent.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::app::api {

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

// The comparison is exact, so "get" gives none.
std::optional<Method> parse_method(std::string_view name) {
  for (Method m : {Method::Get, Method::Post, Method::Put, Method::Patch, Method::Delete})
    if (method_name(m) == name) return m;
  return std::nullopt;
}

// ---- responses --------------------------------------------------------------------------

Response Response::no_content() { return empty(204); }

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::error(const ApiError& error) {
  Response r;
  r.status = error.status();
  r.content_type = "application/json";
  r.body = error.body();
  return r;
}

Response Response::event_stream(std::shared_ptr<EventStream> stream, std::chrono::milliseconds keep_alive) {
  Response r;
  r.status = 200;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.stream = std::move(stream);
  r.keep_alive = keep_alive;
  return r;
}

const std::string& Request::param(std::string_view name) const {
  // Static, because the caller receives a reference that must outlive this call.
  static const std::string none;
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return none;
}

// ---- request readers --------------------------------------------------------------------

namespace detail {

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
// Form decoding: "+" is a blank, "%XX" a byte; a malformed escape stays as written. Invalid
// UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view s) { return util::utf8_lossy(util::form_decode(s)); }
}  // namespace

bool is_json_content_type(std::string_view content_type) {
  // Without a ";" find gives npos and substr keeps the whole value. "Application/Problem+JSON;
  // charset=utf-8" is cut at the ";", lowered to "application/problem+json" and accepted through
  // its suffix.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  std::string lowered = util::ascii_lower(trim(media));
  auto slash = lowered.find('/');
  if (slash == std::string::npos) return false;
  std::string_view type = std::string_view(lowered).substr(0, slash);
  std::string_view subtype = std::string_view(lowered).substr(slash + 1);
  if (type != "application") return false;
  // The size test asks for something before the suffix: the subtype "+json" has exactly 5 bytes
  // and is refused.
  return subtype == "json" || (subtype.size() > 5 && subtype.substr(subtype.size() - 5) == "+json");
}

std::expected<std::string, Response> json_body_text(Request& req) {
  auto content_type = req.header("Content-Type");
  // Checked before the body is read, so a wrong type is refused without buffering anything.
  if (!content_type || !is_json_content_type(*content_type))
    return std::unexpected(Response::text(415, std::string(kExpectedJsonContentType)));
  auto body = req.read_body();
  if (!body) {
    return std::unexpected(
        Response::text(body.error().too_large ? 413 : 400, fmt::format(kFailedToBufferBody, body.error().message)));
  }
  return std::move(*body);
}

Response parse_body_refusal(const json::Error& error) {
  return Response::text(400, fmt::format(kFailedToParseBody, error.text()));
}

Response deserialize_body_refusal(const json::Error& error) {
  // More array elements than the record has members counts as malformed JSON, not as a
  // record that does not fit.
  if (error.message.starts_with("invalid length") && error.message.find("expected fewer elements") != std::string::npos)
    return Response::text(400, fmt::format(kFailedToParseBody, error.text()));
  // A failure inside a member names the member path first: "command: invalid type: ...".
  std::string message = error.path.empty() ? error.text() : error.path + ": " + error.text();
  // 422 sets a body that is JSON but does not fit the record apart from the 400 for text that is
  // not JSON.
  return Response::text(422, fmt::format(kFailedToDeserializeBody, message));
}

Response query_refusal(const json::Error& error) {
  return Response::text(400, fmt::format(kFailedToDeserializeQuery, error.text()));
}

std::vector<std::pair<std::string, std::string>> decode_query(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : util::split_query(raw)) pairs.emplace_back(form_decode(name), form_decode(value));
  return pairs;
}

// ---- registry ---------------------------------------------------------------------------

namespace {
std::vector<RouteEntry>& registry() {
  // Built on first use, so a route registered during static initialisation finds the list ready
  // whatever order the source files are initialised in.
  static std::vector<RouteEntry> routes;
  return routes;
}
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void register_route(Method method, std::string pattern, Handler handler) {
  std::lock_guard lock(registry_mutex());
  registry().push_back(RouteEntry{method, std::move(pattern), std::move(handler)});
}

}  // namespace detail

const std::vector<RouteEntry>& registered_routes() {
  // The lock ends with this call while the returned reference lives on, so callers may iterate
  // only once registration is finished.
  std::lock_guard lock(detail::registry_mutex());
  return detail::registry();
}

// Needs the trailing slash: "/v1/x" is guarded, a bare "/v1" is not.
bool is_guarded_path(std::string_view pattern) { return pattern.starts_with("/v1/"); }

// ---- matching ---------------------------------------------------------------------------

namespace {

bool is_param(std::string_view segment) {
  // The size test leaves out "{}", a parameter without a name, which build() then refuses for its
  // braces.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// "/a/b" -> {"a", "b"}; "/" -> {""}.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  // The path must begin with "/", which both callers check first. Empty segments are kept: "/a/"
  // gives {"a", ""} and therefore never matches the pattern "/a".
  path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// The pointer leads into this path's method list and is valid only while that list stays
// unchanged.
const Handler* RouteTable::Path::find(Method m) const {
  for (const auto& [method, handler] : methods)
    if (method == m) return &handler;
  return nullptr;
}

std::string RouteTable::Path::allow() const {
  std::string out;
  for (const auto& [method, handler] : methods) {
    if (!out.empty()) out += ", ";
    out += method_name(method);
  }
  return out;
}

Result<RouteTable> RouteTable::build(const std::vector<RouteEntry>& routes) {
  RouteTable table;
  for (const auto& route : routes) {
    const std::string& pattern = route.pattern;
    if (pattern.empty() || pattern.front() != '/')
      return fail(CoreError::io(fmt::format("invalid route pattern `{}`", pattern)));
    auto segments = split_path(pattern);
    std::vector<std::string> names;
    for (auto s : segments) {
      bool has_brace = s.find('{') != std::string_view::npos || s.find('}') != std::string_view::npos;
      // Refusing empty segments rules out "/", "/a/" and "/a//b" as patterns, and a brace inside a
      // literal, as in "a{b}", is refused too.
      if (s.empty() || (has_brace && !is_param(s)))
        return fail(CoreError::io(fmt::format("invalid route pattern `{}`", pattern)));
      if (is_param(s)) {
        std::string name(s.substr(1, s.size() - 2));
        // A repeated name would leave its second value out of reach, since param() returns the
        // first one it finds.
        if (std::find(names.begin(), names.end(), name) != names.end())
          return fail(CoreError::io(fmt::format("invalid route pattern `{}`", pattern)));
        names.push_back(name);
      }
    }
    // Two patterns of the same shape ("/a/{x}" and "/a/{y}") could never be told apart.
    auto shape = [](const std::vector<std::string_view>& segs) {
      std::string out;
      for (auto s : segs) {
        out += '/';
        out += is_param(s) ? std::string_view("{}") : s;
      }
      return out;
    };
    // Parameter names drop out of the shape: "/a/{x}/c" becomes "/a/{}/c".
    std::string this_shape = shape(segments);
    for (const auto& p : table.paths_) {
      std::vector<std::string_view> other(p.segments.begin(), p.segments.end());
      // An identical pattern is no overlap; it adds a further method to the path already in the
      // table.
      if (p.pattern != pattern && shape(other) == this_shape)
        return fail(CoreError::io(fmt::format("route pattern `{}` overlaps `{}`", pattern, p.pattern)));
    }
    auto it =
        std::find_if(table.paths_.begin(), table.paths_.end(), [&](const Path& p) { return p.pattern == pattern; });
    if (it == table.paths_.end()) {
      Path p;
      p.pattern = pattern;
      for (auto s : segments) p.segments.emplace_back(s);
      p.guarded = is_guarded_path(pattern);
      table.paths_.push_back(std::move(p));
      // push_back may have moved the elements, so the iterator is taken anew.
      it = std::prev(table.paths_.end());
    }
    if (it->find(route.method))
      return fail(CoreError::io(fmt::format("route {} {} registered twice", method_name(route.method), pattern)));
    it->methods.emplace_back(route.method, route.handler);
  }
  return table;
}

// Compares the segments as sent: an escaped letter in a literal segment does not match, and "%2F"
// stays inside its segment instead of splitting the path.
std::optional<RouteTable::Match> RouteTable::match(std::string_view raw_path) const {
  if (raw_path.empty() || raw_path.front() != '/') return std::nullopt;
  auto segments = split_path(raw_path);
  const Path* best = nullptr;
  for (const auto& p : paths_) {
    if (p.segments.size() != segments.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      // A parameter takes any text except an empty segment, so "/a/" does not reach "/a/{x}".
      if (is_param(p.segments[i]))
        ok = !segments[i].empty();
      else
        ok = p.segments[i] == segments[i];
    }
    if (!ok) continue;
    if (!best) {
      best = &p;
      continue;
    }
    // At the first place where the two differ in kind, the literal segment wins.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // For "/a/b/c", the patterns "/a/{x}/c" and "/a/b/{y}" both fit. They first differ in kind
      // at the second segment, where the literal "b" wins, and the later "c" no longer counts.
      // Registration order has no influence, because build() admits no two patterns of one shape.
      bool a = is_param(p.segments[i]), b = is_param(best->segments[i]);
      if (a == b) continue;
      if (!a) best = &p;
      break;
    }
  }
  if (!best) return std::nullopt;
  Match m;
  // Points into this table, so a match must not outlive it.
  m.path = best;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (is_param(best->segments[i]))
      m.raw_params.emplace_back(best->segments[i].substr(1, best->segments[i].size() - 2), std::string(segments[i]));
  return m;
}

std::optional<std::string> decode_path_segment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%') {
      // Both digits must lie inside the segment: in "a%4" the escape starts at 1, and 1 + 2
      // reaches the size 3, so it is refused.
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = util::hex_digit_value(raw[i + 1]);
      int lo = util::hex_digit_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step then passes the last of them.
      i += 2;
    } else {
      // A "+" stays a plus here, unlike in the query string, where it becomes a blank.
      out += raw[i];
    }
  }
  // Checked on the finished text, because one character may span several escapes, as "%C3%A9"
  // does.
  if (!util::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace torv::app::api
