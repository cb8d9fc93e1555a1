#pragma once
// A strict JSON document model that remembers where each value ended, so typed reading can say
// "at line L column C" the way callers and peers expect. nlohmann's parser keeps no positions
// and silently merges duplicate keys, hence this small parser of our own; writing uses nlohmann.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv::json {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

// A reading failure: the message and, when read from text, where.
struct Error {
  std::string message;
  std::optional<Position> at;
  // Where in the document the failing value sits ("a.b[2].c"), empty at the top. Not part of
  // text(); readers that name the member path (request bodies) put it in front themselves.
  std::string path;
  // "message at line L column C", or the message alone.
  std::string text() const;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t i);    // negative integers
  static Value uinteger(std::uint64_t u);  // non-negative integers
  static Value floating(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_string() const { return kind_ == Kind::String; }
  bool as_bool() const { return b_; }
  std::int64_t as_int() const { return i_; }
  std::uint64_t as_uint() const { return u_; }
  double as_float() const { return d_; }
  const std::string& as_string() const { return s_; }
  const std::vector<Value>& items() const { return *arr_; }
  std::vector<Value>& items() { return *arr_; }
  // Members in document order; duplicates are kept so record readers can refuse them.
  const std::vector<Member>& members() const { return *obj_; }
  std::vector<Member>& members() { return *obj_; }
  // The last member with this key (later duplicates win), or null.
  const Value* find(std::string_view key) const;
  // Where the value ended in its source text (zero when built in code).
  Position end() const { return end_; }
  void set_end(Position p) { end_ = p; }
  // Where each member's key ended, parallel to members().
  const std::vector<Position>& key_ends() const { return key_ends_; }
  std::vector<Position>& key_ends() { return key_ends_; }

  // "integer `5`", "string \"x\"", "map", ... as used in "invalid type: {}, expected {}".
  std::string unexpected() const;
  // Compact JSON text.
  std::string dump() const;

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::shared_ptr<std::vector<Value>> arr_;
  std::shared_ptr<std::vector<Member>> obj_;
  Position end_;
  std::vector<Position> key_ends_;
};

struct ParseOptions {
  std::size_t max_depth = 128;
  // Whether the depth limit also holds inside values a typed reader skips. Documents whose
  // unknown members are free-form (manifests written by third parties) turn it off: a skipped
  // value costs heap, not stack, so only values that are read need the bound.
  bool limit_skipped = true;
};

// Strict parse of one JSON document: a byte-order mark is refused ("expected value" at line 1
// column 1), trailing text other than white space is refused ("trailing characters").
std::expected<Value, Error> parse(std::string_view text, ParseOptions options = {});

}  // namespace torv::json
