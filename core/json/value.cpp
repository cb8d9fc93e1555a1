#include "core/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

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
  for (const auto& [k, v] : *obj_)
    if (k == key) found = &v;
  return found;
}

namespace {


std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

void escape_into(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

void dump_into(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Int: out += std::to_string(v.as_int()); break;
    case Value::Kind::UInt: out += std::to_string(v.as_uint()); break;
    case Value::Kind::Float: out += float_text(v.as_float()); break;
    case Value::Kind::String: escape_into(out, util::utf8_lossy(v.as_string())); break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& i : v.items()) {
        if (!first) out += ',';
        first = false;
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
        escape_into(out, util::utf8_lossy(k));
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
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", b_ ? "true" : "false");
    case Kind::Int: return fmt::format("integer `{}`", i_);
    case Kind::UInt: return fmt::format("integer `{}`", u_);
    case Kind::Float: return fmt::format("floating point `{}`", float_text(d_));
    case Kind::String: return fmt::format("string {}", util::debug_quote(s_));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string Value::dump() const {
  std::string out;
  dump_into(out, *this);
  return out;
}

namespace {

class Parser {
 public:
  Parser(std::string_view text, ParseOptions opt) : s_(text), opt_(opt) {}

  std::expected<Value, Error> run() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (i_ < s_.size()) return std::unexpected(error_at("trailing characters", i_));
    return v;
  }

 private:
  // Position of the byte at index k (1-based column within its line).
  Position pos_of(std::size_t k) const {
    return {line_, static_cast<std::uint32_t>(k - line_start_ + 1)};
  }
  // Position after the last consumed byte.
  Position pos_consumed() const { return {line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  Error error_at(const char* msg, std::size_t k) const { return Error{msg, pos_of(k)}; }
  Error error_eof(const char* msg) const { return Error{msg, Position{line_, static_cast<std::uint32_t>(s_.size() - line_start_)}}; }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  std::expected<Value, Error> value(std::size_t depth) {
    if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a value"));
    char c = s_[i_];
    switch (c) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        auto str = string_body();
        if (!str) return std::unexpected(str.error());
        Value v = Value::string(std::move(*str));
        v.set_end(pos_consumed());
        return v;
      }
      case 't': return literal("true", Value::boolean(true));
      case 'f': return literal("false", Value::boolean(false));
      case 'n': return literal("null", Value::null());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return std::unexpected(error_at("expected value", i_));
    }
  }

  std::expected<Value, Error> literal(std::string_view word, Value v) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return std::unexpected(error_eof("EOF while parsing a value"));
      if (s_[i_ + k] != word[k]) return std::unexpected(error_at("expected ident", i_ + k));
    }
    i_ += word.size();
    v.set_end(pos_consumed());
    return v;
  }

  std::expected<Value, Error> number() {
    std::size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a value"));
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return std::unexpected(error_at("invalid number", i_));
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return std::unexpected(error_at("invalid number", i_));
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a value"));
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return std::unexpected(error_at("invalid number", i_));
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a value"));
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return std::unexpected(error_at("invalid number", i_));
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    std::string_view text = s_.substr(start, i_ - start);
    Value v;
    if (!is_float) {
      if (neg) {
        std::int64_t x;
        auto r = std::from_chars(text.data(), text.data() + text.size(), x);
        if (r.ec == std::errc()) v = x == 0 ? Value::uinteger(0) : Value::integer(x);
        else is_float = true;  // beyond i64: read as floating point
      } else {
        std::uint64_t x;
        auto r = std::from_chars(text.data(), text.data() + text.size(), x);
        if (r.ec == std::errc()) v = Value::uinteger(x);
        else is_float = true;
      }
    }
    if (is_float) {
      double d = std::strtod(std::string(text).c_str(), nullptr);
      if (std::isinf(d)) return std::unexpected(Error{"number out of range", pos_consumed()});
      v = Value::floating(d);
    }
    v.set_end(pos_consumed());
    return v;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::expected<unsigned, Error> hex4() {
    unsigned cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a string"));
      int h = hexval(s_[i_]);
      if (h < 0) return std::unexpected(error_at("invalid escape", i_));
      cp = cp * 16 + static_cast<unsigned>(h);
      ++i_;
    }
    return cp;
  }


  // Reads a string starting at the opening quote.
  std::expected<std::string, Error> string_body() {
    ++i_;  // opening quote
    std::string out;
    std::size_t run_start = i_;
    while (true) {
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a string"));
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.substr(run_start, i_ - run_start));
        ++i_;
        break;
      }
      if (c < 0x20) {
        return std::unexpected(error_at("control character (\\u0000-\\u001F) found while parsing a string", i_));
      }
      if (c == '\\') {
        out.append(s_.substr(run_start, i_ - run_start));
        ++i_;
        if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a string"));
        char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto cp = hex4();
            if (!cp) return std::unexpected(cp.error());
            unsigned code = *cp;
            if (code >= 0xDC00 && code <= 0xDFFF) {
              return std::unexpected(Error{"lone leading surrogate in hex escape", pos_consumed()});
            }
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return std::unexpected(Error{"unexpected end of hex escape", pos_consumed()});
              }
              i_ += 2;
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) {
                return std::unexpected(Error{"lone leading surrogate in hex escape", pos_consumed()});
              }
              code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
            }
            util::append_utf8(out, code);
            break;
          }
          default: return std::unexpected(error_at("invalid escape", i_ - 1));
        }
        run_start = i_;
        continue;
      }
      ++i_;
    }
    if (!util::is_valid_utf8(out)) return std::unexpected(Error{"invalid unicode code point", pos_consumed()});
    return out;
  }

  std::expected<Value, Error> array(std::size_t depth) {
    if (depth + 1 > opt_.max_depth) return std::unexpected(error_at("recursion limit exceeded", i_));
    ++i_;
    std::vector<Value> items;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      Value v = Value::array(std::move(items));
      v.set_end(pos_consumed());
      return v;
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a list"));
      auto item = value(depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_ws();
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing a list"));
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') return std::unexpected(error_at("trailing comma", i_));
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      return std::unexpected(error_at("expected `,` or `]`", i_));
    }
    Value v = Value::array(std::move(items));
    v.set_end(pos_consumed());
    return v;
  }

  std::expected<Value, Error> object(std::size_t depth) {
    if (depth + 1 > opt_.max_depth) return std::unexpected(error_at("recursion limit exceeded", i_));
    ++i_;
    std::vector<Value::Member> members;
    std::vector<Position> key_ends;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      Value v = Value::object(std::move(members));
      v.set_end(pos_consumed());
      return v;
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing an object"));
      if (s_[i_] != '"') return std::unexpected(error_at("key must be a string", i_));
      auto key = string_body();
      if (!key) return std::unexpected(key.error());
      key_ends.push_back(pos_consumed());
      skip_ws();
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing an object"));
      if (s_[i_] != ':') return std::unexpected(error_at("expected `:`", i_));
      ++i_;
      skip_ws();
      auto val = value(depth + 1);
      if (!val) return val;
      members.emplace_back(std::move(*key), std::move(*val));
      skip_ws();
      if (i_ >= s_.size()) return std::unexpected(error_eof("EOF while parsing an object"));
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') return std::unexpected(error_at("trailing comma", i_));
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      return std::unexpected(error_at("expected `,` or `}`", i_));
    }
    Value v = Value::object(std::move(members));
    v.key_ends() = std::move(key_ends);
    v.set_end(pos_consumed());
    return v;
  }

  std::string_view s_;
  ParseOptions opt_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

}  // namespace torv::json
