/*
 * Builds JSON values, looks up object members, and renders values either as compact text or as
 * short phrases for error messages. The factories set a kind and the matching payload field, and
 * the other functions choose which field to read by that kind. Arrays and objects hold their
 * children through a shared pointer, so copying a Value shares the children, and a change made
 * through one copy shows in the other. Parsing is handed to a Cursor, whose errors are passed on
 * unchanged.
 */
#include "core/json/value.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/json/cursor.hpp"
#include "core/util/utf8.hpp"

namespace torv::json {

std::string Error::text() const {
  if (!at) return message;
  return fmt::format("{} at line {} column {}", message, at->line, at->column);
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}
Value Value::integer(std::int64_t i) {
  // Keeps one kind per sign: 5 becomes UInt and only negatives such as -5 stay Int, so equal
  // numbers never differ in kind by factory.
  if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}
Value Value::uinteger(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::UInt;
  v.u_ = u;
  // Mirrors the number so as_int() also works on a UInt; above the int64 maximum the mirror wraps
  // negative, so read as_uint() there.
  v.i_ = static_cast<std::int64_t>(u);
  return v;
}
Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.d_ = d;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.s_ = std::move(s);
  return v;
}
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.arr_ = std::make_shared<std::vector<Value>>(std::move(items));
  return v;
}
Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.obj_ = std::make_shared<std::vector<Member>>(std::move(members));
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  const Value* found = nullptr;
  // Scans to the end rather than stopping at the first match, so {"a":1,"a":2} yields 2. The
  // result points into the member vector and dangles once that vector reallocates.
  for (const auto& [k, v] : *obj_)
    if (k == key) found = &v;
  return found;
}

namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  // Keeps a whole double recognisable as a float: 5 becomes 5.0, while 1e+20 already has an
  // exponent and stays as it is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

void dump_into(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      break;
    case Value::Kind::UInt:
      out += std::to_string(v.as_uint());
      break;
    case Value::Kind::Float:
      out += float_text(v.as_float());
      break;
    case Value::Kind::String:
      util::append_quoted(out, util::utf8_lossy(v.as_string()), util::QuoteStyle::json);
      break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& i : v.items()) {
        if (!first) out += ',';
        first = false;
        // Recurses once per nesting level, so stack use grows with the depth of the value.
        dump_into(out, i);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, m] : v.members()) {
        if (!first) out += ',';
        first = false;
        util::append_quoted(out, util::utf8_lossy(k), util::QuoteStyle::json);
        out += ':';
        dump_into(out, m);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string Value::unexpected() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", b_ ? "true" : "false");
    case Kind::Int:
      return fmt::format("integer `{}`", i_);
    case Kind::UInt:
      return fmt::format("integer `{}`", u_);
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(d_));
    case Kind::String:
      return fmt::format("string {}", util::debug_quote(s_));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string Value::dump() const {
  std::string out;
  dump_into(out, *this);
  return out;
}

std::expected<Value, Error> parse(std::string_view text, ParseOptions options) {
  Cursor cur(text, options);
  cur.skip_ws();
  auto v = cur.value(0);
  if (!v) return v;
  // A complete value is not enough: finish() must also accept what follows it, or its error
  // replaces the parsed value.
  if (auto end = cur.finish(); !end) return std::unexpected(end.error());
  return v;
}

}  // namespace torv::json
