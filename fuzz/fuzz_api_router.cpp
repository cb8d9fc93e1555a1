// The local API's request side: path matching against the real route table, path-segment
// decoding, query strings read into a record, content types and JSON bodies.
// Input lines: method, path, query, Content-Type; the rest is the body.
#include <strings.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/api/router.hpp"
#include "fuzz/check.hpp"
#include "fuzz/utf8.hpp"

using namespace torv::app::api;

namespace fuzzrec {

// Mixes a number, a flag, text and a signed value, so one query string can reach several
// conversions; only `since` has a plain default.
struct ListQuery {
  std::optional<std::uint32_t> limit;
  std::optional<bool> include_hidden;
  std::optional<std::string> cursor;
  std::int64_t since = 0;
};
TORV_JSON_RECORD(ListQuery, limit, include_hidden, cursor, since)

struct Body {
  std::string name;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::uint16_t> port;
};
TORV_JSON_RECORD(Body, name, tags, port)

}  // namespace fuzzrec

namespace {

// Stands in for a live connection: the one header it knows and the body both come from the fuzz
// input.
class FakeSource : public Request::Source {
 public:
  FakeSource(std::optional<std::string> content_type, std::string body)
      : content_type_(std::move(content_type)), body_(std::move(body)) {}
  std::optional<std::string> header(std::string_view name) const override {
    // The length is compared first because a string_view need not end in a null, and strncasecmp
    // may read 12 bytes.
    if (name.size() == 12 && strncasecmp(name.data(), "content-type", 12) == 0) return content_type_;
    return std::nullopt;
  }
  std::expected<std::string, BodyError> read_body() override {
    // A body of 2048 bytes is still returned and 2049 gives the error, so short inputs can reach
    // the over-limit path.
    if (body_.size() > 2048) return std::unexpected(BodyError{true, std::string(kBodyLengthLimitExceeded)});
    return body_;
  }

 private:
  std::optional<std::string> content_type_;
  std::string body_;
};

// Cuts the first line off `rest`. "a\nb" returns "a" and leaves "b"; with no newline the whole
// text is returned and `rest` becomes empty, so further calls give empty lines and short inputs
// need no special case.
std::string_view next_line(std::string_view& rest) {
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused by later ones; a route set that does not build aborts at
  // once.
  static const RouteTable table = [] {
    auto t = RouteTable::build(registered_routes());
    FUZZ_CHECK(t.has_value());
    return std::move(*t);
  }();
  static const ApiState state;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view method_text = next_line(rest);
  std::string path(next_line(rest));
  std::string query(next_line(rest));
  std::string_view content_type = next_line(rest);

  // An unknown method falls back to Get, so the rest of the input is still exercised.
  Method method = parse_method(method_text).value_or(Method::Get);
  std::vector<std::pair<std::string, std::string>> params;
  if (auto match = table.match(path)) {
    // Checked before the calls below dereference it.
    FUZZ_CHECK(match->path != nullptr);
    (void)match->path->allow();
    (void)match->path->find(method);
    for (auto& [name, raw] : match->raw_params) {
      // A segment may fail to decode, but one that decodes must be valid UTF-8. On failure the
      // parameter keeps its name with an empty value.
      auto decoded = decode_path_segment(raw);
      if (decoded) FUZZ_CHECK(fuzz::valid_utf8(*decoded));
      params.emplace_back(name, decoded.value_or(""));
    }
  }
  (void)is_guarded_path(path);

  // An empty third line after the method means no Content-Type header at all, not an empty one.
  FakeSource source(content_type.empty() ? std::nullopt : std::optional<std::string>(content_type), std::string(rest));
  Request req(state, method, path, query, params, source);
  (void)detail::Extract<Query<fuzzrec::ListQuery>>::from(req);
  (void)detail::is_json_content_type(content_type);
  (void)detail::Extract<OptionalJson<fuzzrec::Body>>::from(req);
  return 0;
}
