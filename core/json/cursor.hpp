#pragma once
// A forward reader over JSON text, one token step at a time. The document parser builds its
// tree with it and typed reading walks the text with it directly, so both refuse the same
// texts with the same messages at the same positions. It also skips a whole value without
// building anything and without recursing, so a large or deeply nested member that a record
// does not name costs neither memory nor C stack.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace torv::json {

class Cursor {
 public:
  Cursor(std::string_view text, ParseOptions options) : s_(text), opt_(options) {}

  // Skips white space, counting lines.
  void skip_ws();
  bool at_end() const { return i_ >= s_.size(); }
  // The next byte, or '\0' at the end.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  // Where the last consumed byte is (what a value's end position means).
  Position consumed() const { return {line_, static_cast<std::uint32_t>(i_ - line_start_)}; }

  // Reads one value at nesting `depth` (0 for the document) into a tree.
  std::expected<Value, Error> value(std::size_t depth);
  // Checks one value at nesting `depth` and steps past it, building nothing. The depth limit
  // holds inside it when `bounded` (by default: unless the options exempt skipped values).
  std::expected<void, Error> skip(std::size_t depth) { return skip(depth, opt_.limit_skipped); }
  std::expected<void, Error> skip(std::size_t depth, bool bounded);
  // A string, number or literal as a value; the cursor must not be at '[' or '{'.
  std::expected<Value, Error> scalar();

  // At '[' or '{' of a value at nesting `depth`: applies the depth limit and consumes the bracket.
  std::expected<void, Error> enter(std::size_t depth);
  // After '[': whether an element follows (the cursor is then at it); false consumed the ']'.
  std::expected<bool, Error> array_first();
  // After an element: whether another follows; false consumed the ']'.
  std::expected<bool, Error> array_next();
  // After '{': whether a member follows. Its key goes to *key (checked only when key is null),
  // key_end() says where the key ended, and the cursor is at the member's value.
  std::expected<bool, Error> object_first(std::string* key);
  // After a member's value: whether another member follows, as object_first.
  std::expected<bool, Error> object_next(std::string* key);
  Position key_end() const { return key_end_; }

  // After the document's value: refuses anything but white space.
  std::expected<void, Error> finish();

  // Whether a refusal came from the text not being JSON (as opposed to a reader's own refusal).
  bool syntax_failed() const { return syntax_failed_; }

 private:
  Position pos_of(std::size_t k) const { return {line_, static_cast<std::uint32_t>(k - line_start_ + 1)}; }
  std::unexpected<Error> fail(Error e) const {
    syntax_failed_ = true;
    return std::unexpected(std::move(e));
  }
  std::unexpected<Error> fail_at(const char* msg, std::size_t k) const { return fail(Error{msg, pos_of(k)}); }
  std::unexpected<Error> fail_eof(const char* msg) const {
    return fail(Error{msg, Position{line_, static_cast<std::uint32_t>(s_.size() - line_start_)}});
  }

  std::expected<void, Error> literal(std::string_view word);
  std::expected<Value, Error> number();
  std::expected<unsigned, Error> hex4();
  // Reads a string from its opening quote into *out, or only checks it when out is null.
  std::expected<void, Error> string(std::string* out);
  std::expected<bool, Error> member(std::string* key);
  std::expected<Value, Error> array(std::size_t depth);
  std::expected<Value, Error> object(std::size_t depth);

  std::string_view s_;
  ParseOptions opt_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  Position key_end_;
  mutable bool syntax_failed_ = false;
  // Open containers while skipping ('[' or '{'), so nesting costs heap, not stack.
  std::vector<char> open_;
};

}  // namespace torv::json
