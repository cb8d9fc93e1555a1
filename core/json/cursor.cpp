/*
 * Reads JSON text from left to right through one index, checking the grammar as it goes. value()
 * builds a tree by recursing through array() and object(), while skip() takes the same bracket and
 * separator steps but keeps only a stack of open containers. Containers are read in a fixed order:
 * enter(), then the matching first step, then a value and a next step in turn until one answers
 * false. The steps that answer true have already passed the white space before the value, so
 * value() and scalar() expect to stand on its first byte. finish() comes last, once the document's
 * value is read.
 */
#include "core/json/cursor.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/util/percent.hpp"
#include "core/util/utf8.hpp"

namespace torv::json {

// Lines are counted in this loop alone. That is enough, because a raw newline inside a string is
// refused as a control character and no other token can hold one.
void Cursor::skip_ws() {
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

std::expected<Value, Error> Cursor::value(std::size_t depth) {
  switch (peek()) {
    case '{':
      return object(depth);
    case '[':
      return array(depth);
    // The end of the text lands here too, as peek() answers '\0' there; scalar() then tells a real
    // end from a stray byte.
    default:
      return scalar();
  }
}

std::expected<Value, Error> Cursor::scalar() {
  if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
  char c = s_[i_];
  Value v;
  switch (c) {
    case '"': {
      std::string str;
      if (auto r = string(&str); !r) return std::unexpected(r.error());
      v = Value::string(std::move(str));
      break;
    }
    case 't':
      if (auto r = literal("true"); !r) return std::unexpected(r.error());
      v = Value::boolean(true);
      break;
    case 'f':
      if (auto r = literal("false"); !r) return std::unexpected(r.error());
      v = Value::boolean(false);
      break;
    case 'n':
      if (auto r = literal("null"); !r) return std::unexpected(r.error());
      break;
    default:
      // number() sets the end position itself, so its result skips the shared step below.
      if (c == '-' || (c >= '0' && c <= '9')) return number();
      return fail_at("expected value", i_);
  }
  v.set_end(consumed());
  return v;
}

// Compares only the length of `word`: in "truex" the literal is accepted and the x is refused by
// whichever step comes next. The index moves only on a full match, so errors are placed by offset
// from the start.
std::expected<void, Error> Cursor::literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (i_ + k >= s_.size()) return fail_eof("EOF while parsing a value");
    if (s_[i_ + k] != word[k]) return fail_at("expected ident", i_ + k);
  }
  i_ += word.size();
  return {};
}

std::expected<Value, Error> Cursor::number() {
  std::size_t start = i_;
  bool neg = false;
  if (s_[i_] == '-') {
    neg = true;
    ++i_;
  }
  auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
  if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
  if (s_[i_] == '0') {
    ++i_;
    // A zero may not be followed by another digit, so "01" is refused at the 1, while "0.5" and
    // "0e1" go on.
    if (digit()) return fail_at("invalid number", i_);
  } else if (s_[i_] >= '1' && s_[i_] <= '9') {
    while (digit()) ++i_;
  } else {
    return fail_at("invalid number", i_);
  }
  bool is_float = false;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    if (!digit()) return fail_at("invalid number", i_);
    while (digit()) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    if (!digit()) return fail_at("invalid number", i_);
    while (digit()) ++i_;
  }
  std::string_view text = s_.substr(start, i_ - start);
  Value v;
  if (!is_float) {
    if (neg) {
      std::int64_t x;
      auto r = std::from_chars(text.data(), text.data() + text.size(), x);
      // "-0" is stored as an unsigned zero, which keeps signed integers strictly negative;
      // read_integer depends on that when it refuses every Int for an unsigned type.
      if (r.ec == std::errc())
        v = x == 0 ? Value::uinteger(0) : Value::integer(x);
      else
        is_float = true;  // beyond i64: read as floating point
    } else {
      std::uint64_t x;
      auto r = std::from_chars(text.data(), text.data() + text.size(), x);
      // Past the u64 range the digits are read again as floating point: 18446744073709551616
      // becomes about 1.8e19, with the precision of a double.
      if (r.ec == std::errc())
        v = Value::uinteger(x);
      else
        is_float = true;
    }
  }
  if (is_float) {
    // strtod needs a terminated string, which a view into the text is not, hence the copy. An
    // overflow such as 1e400 comes back infinite and is refused; a value too small to represent is
    // accepted as whatever strtod gives.
    double d = std::strtod(std::string(text).c_str(), nullptr);
    if (std::isinf(d)) return fail(Error{"number out of range", consumed()});
    v = Value::floating(d);
  }
  v.set_end(consumed());
  return v;
}

// Folds four hex digits from the left, so "00e9" gives 233. Surrogates are returned like any other
// number; pairing them is left to string().
std::expected<unsigned, Error> Cursor::hex4() {
  unsigned cp = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
    int h = util::hex_digit_value(s_[i_]);
    if (h < 0) return fail_at("invalid escape", i_);
    cp = cp * 16 + static_cast<unsigned>(h);
    ++i_;
  }
  return cp;
}

std::expected<void, Error> Cursor::string(std::string* out) {
  ++i_;  // opening quote
  if (out) out->clear();
  // Escapes always decode to whole UTF-8 sequences, so the decoded text is valid exactly when
  // every raw run between escapes is: a checked-only string needs no copy of itself.
  bool valid = true;
  std::size_t run_start = i_;
  auto take_run = [&] {
    std::string_view run = s_.substr(run_start, i_ - run_start);
    if (out)
      out->append(run);
    else if (valid && !util::is_valid_utf8(run))
      valid = false;
  };
  while (true) {
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
    // Unsigned, so that bytes of 0x80 and above are not taken for negative numbers and refused as
    // control characters below.
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      take_run();
      ++i_;
      break;
    }
    if (c < 0x20) return fail_at("control character (\\u0000-\\u001F) found while parsing a string", i_);
    if (c != '\\') {
      ++i_;
      continue;
    }
    take_run();
    ++i_;
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
    char e = s_[i_++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto cp = hex4();
        if (!cp) return std::unexpected(cp.error());
        unsigned code = *cp;
        if (code >= 0xDC00 && code <= 0xDFFF) return fail(Error{"lone leading surrogate in hex escape", consumed()});
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
            return fail(Error{"unexpected end of hex escape", consumed()});
          i_ += 2;
          auto lo = hex4();
          if (!lo) return std::unexpected(lo.error());
          if (*lo < 0xDC00 || *lo > 0xDFFF) return fail(Error{"lone leading surrogate in hex escape", consumed()});
          code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
        }
        if (out) util::append_utf8(*out, code);
        break;
      }
      default:
        return fail_at("invalid escape", i_ - 1);
    }
    if (plain && out) *out += plain;
    // The next raw run starts behind the escape; without this the escape's own characters would be
    // copied as text.
    run_start = i_;
  }
  // Judged once the closing quote is consumed, so the position reported is the end of the string
  // and not the bad byte.
  if (out ? !util::is_valid_utf8(*out) : !valid) return fail(Error{"invalid unicode code point", consumed()});
  return {};
}

std::expected<void, Error> Cursor::enter(std::size_t depth) {
  // Depth starts at 0, so a limit of 2 accepts [[1]] and refuses [[[1]]] at the third bracket.
  // Scalars do not count as a level.
  if (depth + 1 > opt_.max_depth) return fail_at("recursion limit exceeded", i_);
  ++i_;
  return {};
}

std::expected<bool, Error> Cursor::array_first() {
  skip_ws();
  if (i_ < s_.size() && s_[i_] == ']') {
    ++i_;
    return false;
  }
  if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
  return true;
}

std::expected<bool, Error> Cursor::array_next() {
  skip_ws();
  if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
  if (s_[i_] == ',') {
    ++i_;
    skip_ws();
    // Only a closing bracket is caught here; in [1,,2] the second comma is left for the value
    // reader to refuse.
    if (i_ < s_.size() && s_[i_] == ']') return fail_at("trailing comma", i_);
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
    return true;
  }
  if (s_[i_] == ']') {
    ++i_;
    return false;
  }
  return fail_at("expected `,` or `]`", i_);
}

std::expected<bool, Error> Cursor::member(std::string* key) {
  skip_ws();
  if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
  if (s_[i_] != '"') return fail_at("key must be a string", i_);
  if (auto r = string(key); !r) return std::unexpected(r.error());
  // Taken before the colon and white space are passed, so it marks the key's closing quote, where
  // duplicate and unknown keys are reported.
  key_end_ = consumed();
  skip_ws();
  if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
  if (s_[i_] != ':') return fail_at("expected `:`", i_);
  ++i_;
  skip_ws();
  return true;
}

std::expected<bool, Error> Cursor::object_first(std::string* key) {
  skip_ws();
  if (i_ < s_.size() && s_[i_] == '}') {
    ++i_;
    return false;
  }
  return member(key);
}

std::expected<bool, Error> Cursor::object_next(std::string* key) {
  skip_ws();
  if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
  if (s_[i_] == ',') {
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') return fail_at("trailing comma", i_);
    return member(key);
  }
  if (s_[i_] == '}') {
    ++i_;
    return false;
  }
  return fail_at("expected `,` or `}`", i_);
}

std::expected<Value, Error> Cursor::array(std::size_t depth) {
  if (auto r = enter(depth); !r) return std::unexpected(r.error());
  std::vector<Value> items;
  auto more = array_first();
  while (more && *more) {
    auto item = value(depth + 1);
    if (!item) return item;
    items.push_back(std::move(*item));
    more = array_next();
  }
  // The loop also ends when a step fails, so a failure has to be told from a proper closing
  // bracket here.
  if (!more) return std::unexpected(more.error());
  Value v = Value::array(std::move(items));
  v.set_end(consumed());
  return v;
}

std::expected<Value, Error> Cursor::object(std::size_t depth) {
  if (auto r = enter(depth); !r) return std::unexpected(r.error());
  std::vector<Value::Member> members;
  // Runs parallel to `members`, index by index. Repeated keys are kept in both, which lets the
  // record reader find a duplicate and name its place.
  std::vector<Position> key_ends;
  std::string key;
  auto more = object_first(&key);
  while (more && *more) {
    // Saved before the value is read, since an object inside that value overwrites key_end_.
    key_ends.push_back(key_end_);
    auto val = value(depth + 1);
    if (!val) return val;
    // Moving from `key` is fine because string() clears it before filling in the next one.
    members.emplace_back(std::move(key), std::move(*val));
    more = object_next(&key);
  }
  if (!more) return std::unexpected(more.error());
  Value v = Value::object(std::move(members));
  v.key_ends() = std::move(key_ends);
  v.set_end(consumed());
  return v;
}

// open_ is shared by all calls and a failed skip leaves entries in it, so it is emptied first.
std::expected<void, Error> Cursor::skip(std::size_t depth, bool bounded) {
  // One loop over the tokens with the open containers on a heap stack: the nesting a skipped
  // value may have is bounded by the depth limit alone, never by the C stack.
  open_.clear();
  while (true) {
    // At a value.
    char c = peek();
    bool closed = false;  // whether the value just read is complete
    if (c == '[' || c == '{') {
      // Without the bound the bracket is simply consumed. With it, the containers already open are
      // added to `depth`: skipping [[0]] from depth 1 checks the outer array at 1 and the inner
      // one at 2.
      if (!bounded)
        ++i_;
      else if (auto r = enter(depth + open_.size()); !r)
        return r;
      // For an object this also passes the first key and its colon, so the cursor stands at a
      // value in either case. An empty container is complete at once and is never pushed.
      auto more = c == '[' ? array_first() : object_first(nullptr);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        open_.push_back(c);
        continue;
      }
      closed = true;
    } else if (c == '"') {
      // Strings are checked here and not through scalar(), which would build a copy of the text.
      if (auto r = string(nullptr); !r) return r;
      closed = true;
    } else {
      if (auto r = scalar(); !r) return std::unexpected(r.error());
      closed = true;
    }
    // After a complete value: step to the next one, closing containers as they end.
    while (closed) {
      // Nothing is open, so the value that just ended is the one the caller asked to skip; white
      // space behind it is left alone.
      if (open_.empty()) return {};
      auto more = open_.back() == '[' ? array_next() : object_next(nullptr);
      if (!more) return std::unexpected(more.error());
      // Another element follows, so the outer loop reads it. Otherwise the container has ended and
      // is itself a complete value of its parent: in [[1],2] the inner array is popped, then the
      // outer one steps on to 2.
      if (*more) break;
      open_.pop_back();
    }
  }
}

std::expected<void, Error> Cursor::finish() {
  skip_ws();
  if (i_ < s_.size()) return fail_at("trailing characters", i_);
  return {};
}

}  // namespace torv::json
